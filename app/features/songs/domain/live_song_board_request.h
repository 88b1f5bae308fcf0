#pragma once

#include "features/presets/domain/tavrix_song_board.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

namespace tavrix {

// The extra value of a navigation to "/live" that opens the Live page on a song of a show.
struct LiveSongBoardRequest {
    int showId = 0;
    QString showName;
    std::optional<QDateTime> scheduledAt;
    std::shared_ptr<const TavrixSongBoard> songBoard;
};

}  // namespace tavrix
