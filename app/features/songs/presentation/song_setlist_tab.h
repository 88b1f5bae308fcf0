#pragma once

#include "core/state/provider_container.h"
#include "features/presets/domain/tavrix_song_board.h"
#include "features/songs/domain/song_library_records.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QDialog;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace tavrix {

// The "SETLIST" tab of the song page: the active show's entries, reordered by dragging or by a
// typed order, each with its track and its linked song board. Tab reaches each row; a screen
// reader hears its place, title and board and finds its buttons and moves among its actions, and
// the focused row takes them from the keyboard (Enter, Menu or Shift+F10, Alt+Up and Alt+Down).
class SongSetlistTab : public QWidget {
    Q_OBJECT
public:
    // What the board sheet answers to unlink an entry.
    static inline const QString kRemoveSongBoard = QStringLiteral("__remove_song_board__");

    SongSetlistTab(ProviderContainer& container, std::function<void(const LibraryTrack&)> selectTrack,
                   QWidget* parent = nullptr);

    QLineEdit* reorderField() const { return reorderField_; }
    QPushButton* applyButton() const { return applyButton_; }
    QLabel* reorderError() const { return reorderError_; }
    QListWidget* list() const { return list_; }
    // The message shown in place of the list ("Selecione um Show …", "Setlist vazia", "Erro: …"),
    // or "" while the list shows.
    QString placeholderText() const;
    const std::vector<SetlistItem>& shownEntries() const { return shown_; }

    // `_onSetlistReorder`: `newIndex` counts places in the list before the entry is taken out.
    void onSetlistReorder(const std::vector<SetlistItem>& entries, int oldIndex, int newIndex);
    void applyTypedReorder();
    void tapEntry(int index);
    // The sheets; each returns the sheet it opened.
    QDialog* replaceSetlistItem(const SetlistItem& entry);
    QDialog* pickSongBoardForItem(const SetlistItem& entry, const std::vector<TavrixSongBoard>& boards);
    void removeEntry(const SetlistItem& entry);
    // Applies the board sheet's answer: none, kRemoveSongBoard or a board id.
    void linkSongBoard(const SetlistItem& entry, const std::optional<QString>& answer);

private:
    void refresh();
    void rowsMoved(int from, int to);
    std::optional<LibraryTrack> trackOf(const SetlistItem& entry) const;
    const TavrixSongBoard* boardOf(const SetlistItem& entry) const;
    QWidget* makeRow(const SetlistItem& entry, int place);

    ProviderContainer& container_;
    std::function<void(const LibraryTrack&)> selectTrack_;
    ProviderSubscription activeWatch_;
    ProviderSubscription entriesWatch_;
    ProviderSubscription tracksWatch_;
    ProviderSubscription boardsWatch_;
    std::vector<SetlistItem> shown_;
    std::vector<LibraryTrack> tracks_;
    std::vector<TavrixSongBoard> boards_;
    QStackedWidget* stack_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QLineEdit* reorderField_ = nullptr;
    QPushButton* applyButton_ = nullptr;
    QLabel* reorderError_ = nullptr;
    QLabel* empty_ = nullptr;
    QListWidget* list_ = nullptr;
    bool rebuilding_ = false;
};

}  // namespace tavrix
