#include "features/songs/presentation/song_playback_screen.h"

#include "features/songs/presentation/song_page_frame.h"

namespace tavrix {

SongPlaybackScreen::SongPlaybackScreen(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tavrixPage"));
    buildSongPageFrame(this, QStringLiteral("SONG"));
}

}  // namespace tavrix
