#pragma once

#include <QString>

namespace tavrix {

// A song board (the presets a song uses on the Live page). Placeholder: only what identifies it;
// the songs work fills in the rest.
struct TavrixSongBoard {
    QString id;
    QString name;
};

}  // namespace tavrix
