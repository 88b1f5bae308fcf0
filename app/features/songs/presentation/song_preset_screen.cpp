#include "features/songs/presentation/song_preset_screen.h"

#include "features/songs/presentation/song_page_parts.h"

#include <QVBoxLayout>

namespace tavrix {

SongPresetScreen::SongPresetScreen(std::shared_ptr<TavrixEngineBridge> bridge, TavrixCabinetIrManager cabinetIrManager,
                                   Apply apply, QWidget* parent)
    : QWidget(parent), bridge_(std::move(bridge)), cabinetIrManager_(std::move(cabinetIrManager)), apply_(std::move(apply)) {
    setObjectName(QStringLiteral("tavrixPage"));
    auto* layout = new QVBoxLayout(this);
    addSongPageHeader(this, layout, QString::fromUtf8("MÚSICAS"));
    layout->addStretch(1);
}

}  // namespace tavrix
