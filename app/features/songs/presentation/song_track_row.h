#pragma once

#include "features/songs/domain/song_library_records.h"

#include <QString>
#include <QWidget>

class QToolButton;

namespace tavrix {

// One row of the music tab: the title and, under it, the artist and length, drawn by the row
// itself, and the buttons that select the track and add it to the active show. Rows are made as
// the list changes and scrolls, so a row is three widgets, without a style sheet of its own. A
// screen reader reads the title as the row's name and the second line as its description, and
// finds the buttons' presses among the row's actions, under the buttons' names. A focused row
// takes them from the keyboard as well: Enter selects the track, "+" adds it; Tab goes from row to
// row. [UI thread]
class SongTrackRow : public QWidget {
public:
    explicit SongTrackRow(QWidget* parent);

    // The row is kept and shows another track when the list changes: making one costs more than
    // drawing it.
    void showTrack(const QString& title, const QString& detail, bool selected);

    QToolButton* playButton() const { return play_; }
    QToolButton* addButton() const { return add_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString title_;
    QString detail_;
    bool selected_ = false;
    QToolButton* play_ = nullptr;
    QToolButton* add_ = nullptr;
};

}  // namespace tavrix
