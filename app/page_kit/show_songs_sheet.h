#pragma once

#include "core/state/provider_container.h"
#include "features/presets/domain/tavrix_song_board.h"
#include "features/songs/domain/song_library_records.h"

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QDialog;
class QVBoxLayout;

namespace tavrix {

class AppRouter;

// The songs of one show in a draggable sheet: a tap on a title previews the track in the
// headphones (one at a time), "Tocar Agora" starts the song's board on the Live page, or hands it
// to `onPlayNow` when one is given. The dialog deletes itself when closed.
QDialog* showShowSongsSheet(QWidget* context, ProviderContainer& container, AppRouter* router,
                            std::optional<QDateTime> scheduledAt, qint64 showId, const QString& showName,
                            std::function<void(const TavrixSongBoard&)> onPlayNow = {});

// `_boardFor`: the first board with that id; none for none or no match.
std::optional<TavrixSongBoard> tavrixBoardFor(const std::optional<QString>& boardId,
                                              const std::vector<TavrixSongBoard>& boards);

// The sheet's content (object name "showSongsSheet").
class ShowSongsSheetContent : public QWidget {
    Q_OBJECT
public:
    ShowSongsSheetContent(ProviderContainer& container, AppRouter* router, std::optional<QDateTime> scheduledAt,
                          qint64 showId, QString showName, std::function<void(const TavrixSongBoard&)> onPlayNow,
                          QWidget* parent = nullptr);

    const std::optional<qint64>& previewed() const { return previewed_; }
    // `_togglePreview`.
    void togglePreview(qint64 trackId, const QString& path);
    // `_playNow`.
    void playNow(const std::optional<TavrixSongBoard>& board);

signals:
    void closeRequested();

private:
    void rebuild();

    ProviderContainer& container_;
    AppRouter* router_;
    std::optional<QDateTime> scheduledAt_;
    qint64 showId_;
    QString showName_;
    std::function<void(const TavrixSongBoard&)> onPlayNow_;
    ProviderSubscription stringsWatch_;
    ProviderSubscription playerWatch_;
    ProviderSubscription tracksWatch_;
    ProviderSubscription boardsWatch_;
    std::optional<std::vector<SetlistItem>> items_;
    bool itemsFailed_ = false;
    std::optional<qint64> previewed_;
    QVBoxLayout* list_ = nullptr;
};

}  // namespace tavrix
