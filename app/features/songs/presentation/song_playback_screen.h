#pragma once

#include <QWidget>

namespace tavrix {

// "SONG": the music library and the shows. Not built yet: only its title and a back arrow.
class SongPlaybackScreen : public QWidget {
    Q_OBJECT
public:
    explicit SongPlaybackScreen(QWidget* parent = nullptr);
};

}  // namespace tavrix
