#pragma once

#include "features/tone_library/application/tone_library_controller.h"

#include <QPointer>
#include <QScrollArea>
#include <QString>

#include <vector>

class QVBoxLayout;

namespace tavrix {

// The wide page's left pane: the library, compatibility, collection, style and tag entries with
// their counts over all items. Each entry sets one filter alone, keeping the search text and the
// sort. Rebuilt from the controller at every change. [UI thread]
class ToneLibrarySidebar : public QScrollArea {
    Q_OBJECT

public:
    explicit ToneLibrarySidebar(ToneLibraryController* controller, QWidget* parent = nullptr);
    // Counts over `items` (all of the library's); the widgets are made again only when an entry,
    // a count or the selection changed.
    void rebuild(const ToneItems& items);
    int builds() const { return builds_; }

    // A query with only the current text and sort of `current`.
    static ToneLibraryQuery bare(const ToneLibraryQuery& current);

private:
    void fill(const ToneItems& items);
    void section(const QString& title);
    void entry(const QString& label, int count, bool selected, const QColor& dot, ToneLibraryQuery query);

    QPointer<ToneLibraryController> controller_;
    QString shown_;
    int builds_ = 0;
    bool measuring_ = false;
    QString signature_;
    QWidget* content_ = nullptr;
    QVBoxLayout* column_ = nullptr;
};

}  // namespace tavrix
