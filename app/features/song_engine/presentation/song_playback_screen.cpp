/*
 * A widget that gets its content from one buildSongPageFrame call, made in the constructor with
 * the text SONG.
 */
#include "features/song_engine/presentation/song_playback_screen.h"

#include "features/song_engine/presentation/song_page_frame.h"

namespace tavrix {

SongPlaybackScreen::SongPlaybackScreen(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tavrixPage"));
    buildSongPageFrame(this, QStringLiteral("SONG"));
}

}  // namespace tavrix
