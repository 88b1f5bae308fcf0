#pragma once

#include "features/live_deck/application/tavrix_live_morphs.h"

#include <QColor>
#include <QString>

#include <functional>
#include <memory>

class QDialog;
class QWidget;

namespace tavrix {

class TavrixEngineBridge;
class TavrixUserPresetStore;

struct LiveMorphCard {
    QString key;
    QString name;
    QColor colour;
    TavrixPresetValues* preset = nullptr;  // the card's own record, which the save action may change
};

// Opens the morph editor over `page` for one Live card, with the live rig's actions: save keeps
// the morph on the card, apply M2 switches the engine (and the current guitar for a side without
// one), save as preset stores a user preset. When the editor closes the card is applied again
// with its morph and `closed` runs. `message` shows the editor's closing message.
QDialog* openLiveCardMorphEditor(QWidget* page, std::shared_ptr<TavrixEngineBridge> bridge, LiveMorphCard card,
                                 TavrixLiveMorphs& morphs, std::shared_ptr<TavrixUserPresetStore> store,
                                 std::function<void(const QString&)> message, std::function<void()> closed);

}  // namespace tavrix
