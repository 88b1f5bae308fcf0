/*
 * Shows the songs of one planned show in a draggable sheet, lets the player listen to a song and
 * start playing with its Song Board. The setlist is asked for once, on opening, while texts,
 * tracks and boards are watched; whatever arrives or changes leads to rebuild, which discards the
 * rows and draws them again from the current values. The preview mark follows the same path:
 * togglePreview changes previewed_ and rebuilds. Starting a song asks the sheet to close and then
 * goes to the owner's callback or the router.
 */
#include "page_kit/show_songs_sheet.h"

#include "core/router/app_router.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_sheet.h"
#include "design_system/tavrix_theme.h"
#include "features/profile/domain/tavrix_profile_dates.h"
#include "features/songs/application/song_library_providers.h"
#include "features/songs/application/song_playback_providers.h"
#include "features/songs/domain/live_song_board_request.h"
#include "features/songs/infrastructure/song_library_repositories.h"
#include "features/songs/infrastructure/tavrix_song_preset_store.h"
#include "l10n/tavrix_locale_providers.h"
#include "page_kit/profile_texts.h"
#include "page_kit/profile_widgets.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <memory>

namespace tavrix {

// Returns a copy of the first board with this id, so the result stays valid when the list is
// replaced later. A missing id and an id that isn't in the list both give an empty result, and
// callers don't tell the two apart.
std::optional<TavrixSongBoard> tavrixBoardFor(const std::optional<QString>& boardId,
                                              const std::vector<TavrixSongBoard>& boards) {
    if (!boardId) return std::nullopt;
    for (const auto& board : boards) {
        if (board.id == *boardId) return board;
    }
    return std::nullopt;
}

// The heading and the optional date are made once, outside the list, so rebuild leaves them alone.
// list_ has to exist before the watches and the setlist request, as their callbacks lead to
// rebuild, which uses it.
ShowSongsSheetContent::ShowSongsSheetContent(ProviderContainer& container, AppRouter* router,
                                             std::optional<QDateTime> scheduledAt, qint64 showId, QString showName,
                                             std::function<void(const TavrixSongBoard&)> onPlayNow, QWidget* parent)
    : QWidget(parent),
      container_(container),
      router_(router),
      scheduledAt_(std::move(scheduledAt)),
      showId_(showId),
      showName_(std::move(showName)),
      onPlayNow_(std::move(onPlayNow)) {
    setObjectName(QStringLiteral("showSongsSheet"));
    setWindowTitle(showName_);  // the sheet's name, as its heading shows
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 8, 24, 24);
    column->setSpacing(6);
    auto* name = new QLabel(this);
    name->setObjectName(QStringLiteral("showSongsName"));
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    profileSetText(name, showName_);
    TavrixTheme::setTextRole(name, TavrixTextRole::headlineMedium);
    column->addWidget(name);
    if (scheduledAt_) {
        auto* date = new QLabel(this);
        date->setObjectName(QStringLiteral("showSongsDate"));
        profileSetText(date, formatTavrixDate(*scheduledAt_));
        TavrixTheme::setTextRole(date, TavrixTextRole::bodyMedium);
        column->addWidget(date);
    }
    auto* listHost = new QWidget(this);
    list_ = new QVBoxLayout(listHost);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(0);
    column->addWidget(listHost, 1);

    // Three of the four watches redraw the list. The handles are kept in members so that they last
    // as long as the content does.
    stringsWatch_ = container_.watch(tavrixStringsProvider, [this] { rebuild(); });
    // Watched without a callback: the rows show previewed_ and not the player itself, so a change
    // of the player needs no redraw.
    playerWatch_ = container_.watch(libraryTrackPlayerProvider);
    tracksWatch_ = container_.watch(libraryTracksProvider, [this] { rebuild(); });
    boardsWatch_ = container_.watch(tavrixSongBoardsProvider, [this] { rebuild(); });
    // The setlist may arrive after the sheet has been closed. The guarded pointer turns null then,
    // and the callback leaves without touching freed memory.
    QPointer<ShowSongsSheetContent> self(this);
    container_.read(setlistRepositoryProvider)->itemsForShow(showId_, [self](SongResult<std::vector<SetlistItem>> items) {
        if (!self) return;
        // A failure sets a flag of its own, so rebuild can tell "failed" from "not here yet",
        // where items_ is empty as well.
        if (items.ok()) {
            self->items_ = std::move(items.value());
        } else {
            self->itemsFailed_ = true;
        }
        self->rebuild();
    });
    // Draws the first picture without waiting: a busy bar while the setlist is on its way, or the
    // rows if the answer has already come.
    rebuild();
}

// Draws one of three states below the hint: nothing more after a failure, a busy bar while the
// setlist is missing, or a row for each song. It reads texts, tracks and boards anew each time, so
// a row never mixes old and new values.
void ShowSongsSheetContent::rebuild() {
    // takeAt returns null once the layout is empty, which ends the loop. It hands over the layout
    // item but not the widget inside, so the two are freed separately.
    while (QLayoutItem* item = list_->takeAt(0)) {
        // deleteLater is needed because rebuild can run inside the click of a title button in one
        // of these rows: togglePreview stops the preview and rebuilds. Deleting the row at once
        // would destroy the button while its signal is still being delivered.
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    const auto strings = container_.read(tavrixStringsProvider);
    const auto& texts = tavrixProfileTexts(strings->locale());
    const auto& palette = TavrixTheme::dark().palette();
    QWidget* host = list_->parentWidget();
    auto* hint = new QLabel(host);
    hint->setObjectName(QStringLiteral("showSongsHint"));
    profileSetText(hint, texts.sheetHint);
    TavrixTheme::setTextRole(hint, TavrixTextRole::bodyMedium);
    hint->setStyleSheet(QStringLiteral("font-style: italic;"));
    list_->addWidget(hint);
    list_->addSpacing(8);
    if (itemsFailed_) {
        list_->addStretch(1);
        return;
    }
    if (!items_) {
        auto* busy = new QProgressBar(host);
        busy->setObjectName(QStringLiteral("showSongsProgress"));
        busy->setAccessibleName(kTavrixWaiting);
        // A range from 0 to 0 makes Qt show a moving bar without a percentage, as it isn't known
        // how long the answer takes.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setMaximumWidth(200);
        list_->addWidget(busy, 0, Qt::AlignHCenter);
        list_->addStretch(1);
        return;
    }
    const auto tracks = container_.read(libraryTracksProvider);
    const auto boards = container_.read(tavrixSongBoardsProvider);
    const std::vector<LibraryTrack> noTracks;
    // While the track list has no value it counts as empty. The rows still appear, with a number
    // for a title and the preview turned off, and the watch redraws them once the list arrives.
    const auto& trackList = tracks->value ? *tracks->value : noTracks;
    for (std::size_t i = 0; i < items_->size(); ++i) {
        const SetlistItem& item = (*items_)[i];
        const LibraryTrack* track = nullptr;
        // The search runs to the end of the list, so with a duplicated id the last track counts.
        // The pointer refers into trackList and is used only while this pass runs; the click
        // handler takes copies.
        for (const auto& t : trackList) {
            if (t.id == item.trackId) track = &t;
        }
        // False when nothing is being previewed, since an empty optional equals no id. A song that
        // stands twice in the setlist is marked in both rows.
        const bool previewed = previewed_ == item.trackId;
        auto* row = new QFrame(host);
        row->setObjectName(QStringLiteral("showSongRow"));
        // The last row gets no dividing line. For three songs, i = 0 and 1 have one and i = 2
        // doesn't.
        if (i + 1 < items_->size()) {
            row->setStyleSheet(QStringLiteral("#showSongRow { border-bottom: 1px solid rgba(255, 255, 255, 0.08); }"));
        }
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 8, 0, 8);
        line->setSpacing(12);
        auto* number = new QLabel(QString::number(i + 1), row);
        TavrixTheme::setTextRole(number, TavrixTextRole::bodyMedium);
        number->setMinimumWidth(24);
        line->addWidget(number, 0, Qt::AlignTop);
        auto* words = new QVBoxLayout;
        words->setSpacing(2);
        // A track that isn't in the library is still listed under its id, such as "#42", so the
        // setlist keeps its length and numbering.
        const QString title = track ? track->title : QStringLiteral("#") + QString::number(item.trackId);
        auto* titleButton = new QPushButton((previewed ? QStringLiteral("⏸  ") : QStringLiteral("▷  ")) + title, row);
        titleButton->setObjectName(QStringLiteral("showSongTitle"));
        // The accessible name leaves out the play or pause mark; the checked state tells a screen
        // reader the same thing.
        titleButton->setAccessibleName(title);
        // Checked while its preview plays, as the pause mark shows.
        titleButton->setCheckable(true);
        titleButton->setChecked(previewed);
        titleButton->setFlat(true);
        titleButton->setCursor(Qt::PointingHandCursor);
        // A preview needs a known track with a local file. Without one the title is greyed out,
        // but the button for playing live keeps working, since it depends on the board.
        const bool playable = track && !track->localFilePath.isEmpty();
        titleButton->setEnabled(playable);
        titleButton->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding: 0; color: %1; "
                                                  "font-size: 15px; font-weight: 600; background: transparent; }"
                                                  "QPushButton:disabled { color: %2; }")
                                       .arg((previewed ? palette.primary : palette.mainText).name(),
                                            palette.secondaryText.name()));
        if (playable) {
            // Copied because the handler runs long after this pass, when the track pointer may no
            // longer be valid.
            const qint64 trackId = item.trackId;
            const QString path = track->localFilePath;
            // Qt has already flipped the checkable button by the time clicked arrives, so the
            // handler first puts the old mark back. On a song that isn't playing, the click checks
            // the button, this unchecks it, and the rebuild after a successful start draws it
            // checked. The mark is reset before togglePreview, because that call may replace the
            // row.
            connect(titleButton, &QPushButton::clicked, this, [this, titleButton, previewed, trackId, path] {
                // The mark follows the preview, not the tap: a preview that fails to start leaves it.
                titleButton->setChecked(previewed);
                togglePreview(trackId, path);
            });
        }
        words->addWidget(titleButton);
        // The setlist item's presetId is looked up as a board id here.
        const auto board = tavrixBoardFor(item.presetId, boards->boards);
        QStringList slotNames;
        // Slots may be empty, and those are skipped. A board with four slots of which two are
        // filled gives two lines.
        if (board) {
            for (const auto& slot : board->songSlots) {
                if (slot) slotNames << QStringLiteral("•  ") + slot->basePresetName;
            }
        }
        // Reached both when no board was found and when the board has no filled slot.
        if (slotNames.isEmpty()) {
            auto* none = new QLabel(row);
            none->setObjectName(QStringLiteral("showSongNoBoard"));
            profileSetText(none, texts.noSongBoard);
            TavrixTheme::setTextRole(none, TavrixTextRole::bodyMedium);
            none->setStyleSheet(QStringLiteral("font-style: italic;"));
            words->addWidget(none);
        } else {
            for (const QString& slotName : slotNames) {
                auto* slotLabel = new QLabel(row);
                slotLabel->setObjectName(QStringLiteral("showSongSlot"));
                // Preset names are shown as plain text, so one that contains markup characters
                // isn't drawn as rich text.
                slotLabel->setTextFormat(Qt::PlainText);
                profileSetText(slotLabel, slotName);
                TavrixTheme::setTextRole(slotLabel, TavrixTextRole::bodyMedium);
                words->addWidget(slotLabel);
            }
        }
        line->addLayout(words, 1);
        auto* play = new QPushButton(QStringLiteral("▶  Tocar Agora"), row);
        play->setObjectName(QStringLiteral("showSongPlayNow"));
        play->setAccessibleName(QStringLiteral("Tocar Agora: ") + title);
        play->setCursor(Qt::PointingHandCursor);
        play->setStyleSheet(tavrixOutlinedButtonStyle(palette.primary));
        // The board is captured by value, so the click uses the one this row was drawn with. When
        // the boards change, the watch rebuilds the rows and their handlers get the new ones.
        connect(play, &QPushButton::clicked, this, [this, board] { playNow(board); });
        line->addWidget(play, 0, Qt::AlignTop);
        list_->addWidget(row);
    }
    list_->addStretch(1);
}

// A tap on the marked song stops it; a tap on another song loads and starts that one. previewed_
// changes only after the player has done its part, so a failed step leaves the marks as they were.
// With song 7 playing and a tap on 9, the mark stays on 7 while 9 loads and moves once 9 has
// started.
void ShowSongsSheetContent::togglePreview(qint64 trackId, const QString& path) {
    std::shared_ptr<LibraryTrackPlayer> player;
    try {
        player = container_.read(libraryTrackPlayerProvider);
    } catch (const std::exception&) {
        return;  // preview errors are dropped
    }
    if (previewed_ == trackId) {
        // If stopping fails, the song stays marked, so the next tap tries to stop it again.
        try {
            player->stop();
        } catch (const std::exception&) {
            return;
        }
        previewed_.reset();
        rebuild();
        return;
    }
    QPointer<ShowSongsSheetContent> self(this);
    // Loading answers through a callback. The captured player pointer keeps the player alive until
    // then, and the guarded `self` covers a sheet that is closed in the meantime.
    player->load(path, [self, player, trackId](SongResult<SongNone> loaded) {
        if (!loaded.ok()) return;
        try {
            // A preview that plays to its end, or whose file fails, is no longer marked as playing.
            player->play([self, trackId](const AudioVoiceEnd&) {
                // The end of an earlier preview can be reported after another song has taken over
                // the mark. Comparing the ids keeps the end of song 7 from clearing the mark of
                // song 9.
                if (!self || self->previewed_ != trackId) return;
                self->previewed_.reset();
                self->rebuild();
            });
        } catch (const std::exception&) {
            return;
        }
        if (!self) return;
        // Set after play has returned without throwing, which is what ties the mark to a preview
        // that did start.
        self->previewed_ = trackId;
        self->rebuild();
    });
}

// Without a board the sheet stays open under a message, so the player can choose another song.
// With one, the sheet is asked to close before the song is passed on.
void ShowSongsSheetContent::playNow(const std::optional<TavrixSongBoard>& board) {
    if (!board) {
        openProfileMessageDialog(this, QStringLiteral("noSongBoardDialog"), QStringLiteral("Song Board não definido"),
                                 QStringLiteral("Esta música ainda não tem um Song Board associado. Vincule um em "
                                                "SONG → SETLIST antes de tocar."),
                                 QStringLiteral("Fechar"));
        return;
    }
    // Callback, router and request are copied into locals before the close request, because
    // closing can lead to the end of this object and the code after the signal must not read its
    // members.
    const auto onPlayNow = onPlayNow_;
    AppRouter* router = router_;
    // The request owns its own constant copy of the board, so the live page doesn't depend on this
    // sheet or on later changes to the board list.
    const LiveSongBoardRequest request{static_cast<int>(showId_), showName_, scheduledAt_,
                                       std::make_shared<const TavrixSongBoard>(*board)};
    emit closeRequested();
    // A given callback takes the place of the navigation to the live page. With neither a callback
    // nor a router the sheet just closes.
    if (onPlayNow) {
        onPlayNow(*board);
    } else if (router) {
        router->go(QStringLiteral("/live"), request);
    }
}

// Wraps the content in a draggable sheet and joins the two: the content knows nothing of its
// dialog and asks to be closed through a signal.
QDialog* showShowSongsSheet(QWidget* context, ProviderContainer& container, AppRouter* router,
                            std::optional<QDateTime> scheduledAt, qint64 showId, const QString& showName,
                            std::function<void(const TavrixSongBoard&)> onPlayNow) {
    auto* content = new ShowSongsSheetContent(container, router, std::move(scheduledAt), showId, showName,
                                              std::move(onPlayNow));
    QDialog* sheet = openTavrixDraggableSheet(context, content, TavrixSheetHeights{}, {});
    // The guard makes a close request harmless when the dialog has already gone. Using the sheet
    // as the connection's context also ends the connection together with it.
    QPointer<QDialog> guard(sheet);
    QObject::connect(content, &ShowSongsSheetContent::closeRequested, sheet, [guard] {
        if (guard) guard->close();
    });
    return sheet;
}

}  // namespace tavrix
