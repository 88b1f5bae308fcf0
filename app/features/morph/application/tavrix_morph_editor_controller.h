#pragma once

#include "features/guitar/domain/tavrix_guitar_settings.h"
#include "features/morph/domain/tavrix_morph_settings.h"
#include "features/morph/domain/tavrix_morph_table.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tavrix {

class TavrixEngineBridge;

// What the live rig hands the morph editor to finish with. `save` and `saveAsPreset` call their
// `done` when they have finished (possibly later); the editor closes only then.
struct TavrixMorphEditorActions {
    using Done = std::function<void()>;
    // None removes the card's morph.
    std::function<void(std::optional<TavrixMorphSettings> settings, Done done)> save;
    // Switches the engine's non-gliding parts to that side.
    std::function<void(const TavrixPresetValues& side)> applyM2;
    std::function<void(const QString& name, const TavrixMorphSettings& settings, Done done)> saveAsPreset;
};

// The morph editor's state and operations, apart from its page: side B as edited, what was sent
// and which side is heard. Every change sends the whole table again. UI thread only.
class TavrixMorphEditorController : public QObject {
    Q_OBJECT
public:
    static inline const QString kBusyLog = QStringLiteral("TAVRIX MORPH: fila do motor cheia, tabela não enviada");

    TavrixMorphEditorController(std::shared_ptr<TavrixEngineBridge> bridge, TavrixPresetValues sideA,
                                std::optional<TavrixMorphSettings> current, TavrixGuitarSettings currentGuitar,
                                TavrixMorphEditorActions actions, QObject* parent = nullptr);

    // Sends the first table; call once, when the page opens.
    void open();

    const TavrixPresetValues& sideA() const { return sideA_; }
    const TavrixMorphSettings& settings() const { return s_; }
    const TavrixGuitarSettings& currentGuitar() const { return currentGuitar_; }
    bool openedWithMorph() const { return openedWithMorph_; }
    bool listeningToB() const { return listeningToB_; }
    bool lastSendFailed() const { return lastSendFailed_; }
    bool m2Edited() const { return m2Edited_; }
    const TavrixMorphKeys& sentKeys() const { return sentKeys_; }

    // A gliding change of side B.
    void edit(const std::function<void(TavrixPresetValues& b)>& change);
    // A change of B's amp, drive, cabinet or guitar; applied to the engine at once while B is heard.
    void editM2(const std::function<void(TavrixPresetValues& b)>& change);
    void listen(bool toB);
    void setMomentary(bool on);
    void setRiseMs(double ms);
    void setFallMs(double ms);
    // B becomes a copy of side A; the times stay, momentary goes off.
    void resetBToA();

    // The guitar the rows show for B: B's, else A's, else the current guitar.
    TavrixGuitarSettings guitarShownForB() const;

    // Keeps the edited morph on the card (or removes it) through the save action, then asks to close.
    void save(bool remove = false);
    // A blank or absent name does nothing; otherwise saves on the card, then as a user preset,
    // then reports the message and asks to close.
    void saveAsPreset(const std::optional<QString>& name);

    // Builds and sends one table; public for the benchmark.
    bool send();

signals:
    void changed();
    void closeRequested();
    void message(const QString& text);

private:
    std::shared_ptr<TavrixEngineBridge> bridge_;
    TavrixPresetValues sideA_;
    TavrixMorphSettings s_;
    TavrixGuitarSettings currentGuitar_;
    TavrixMorphEditorActions actions_;
    bool openedWithMorph_ = false;
    bool listeningToB_ = false;
    bool lastSendFailed_ = false;
    bool m2Edited_ = false;
    TavrixMorphKeys sentKeys_;
};

}  // namespace tavrix
