#pragma once

#include <QString>

class QWidget;

namespace tavrix {

// The frame of the song pages that are not built yet: a back arrow that pops the page, its title
// and "Em breve".
void buildSongPageFrame(QWidget* page, const QString& title);

}  // namespace tavrix
