#pragma once

#include "features/tone_library/application/tone_library_controller.h"

#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <optional>
#include <set>

class QVBoxLayout;

namespace tavrix {

// The import overlay of the tone library page: the whole page dimmed, a card with the progress of
// the analysis or the copy, the choice of what enters the library, and the summary. It reads the
// controller's import session at every change and sends every choice back; it offers no way out
// while files are analysed or copied. [UI thread]
class ToneImportPanel : public QWidget {
    Q_OBJECT

public:
    explicit ToneImportPanel(ToneLibraryController* controller, QWidget* parent = nullptr);

    const std::set<std::size_t>& expanded() const { return expanded_; }
    void toggleExpanded(std::size_t index);
    // The card of the current view; the previous one is deleted once the event loop runs.
    QWidget* card() const { return card_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();
    void placeCard();
    void buildProgress(QVBoxLayout* column, const ToneImportSession& session);
    void buildChoice(QVBoxLayout* column, const ToneImportSession& session);
    void buildSummary(QVBoxLayout* column, const ToneImportSession& session);
    QWidget* candidateRow(const ToneImportSession& session, std::size_t index, QWidget* parent);
    // The library item a candidate repeats, when its row names one.
    std::optional<ToneLibraryItem> libraryCopy(const ToneImportCandidate& c) const;

    QPointer<ToneLibraryController> controller_;
    std::set<std::size_t> expanded_;
    QWidget* card_ = nullptr;
};

}  // namespace tavrix
