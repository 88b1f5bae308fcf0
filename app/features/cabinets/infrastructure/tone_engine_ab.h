#pragma once

#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/tone_library/application/tone_ab_session.h"
#include "features/tone_library/application/tone_library_controller.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace tavrix {

class PreferenceStore;
class TavrixEngineBridge;
class ToneLibraryIrSource;

// The tone library page's rig side of an A/B comparison: library items go into the live engine
// through the bridge the page keeps alive and the page's cabinet manager. Every play sets the
// level matching to the last applied preset's own plus the trim, so the comparison sounds at the
// preset's level; `restorePreset` puts the whole preset back. [UI thread]
class ToneEngineAb : public ToneAbEngine {
public:
    using BridgeSource = std::function<std::shared_ptr<TavrixEngineBridge>()>;

    ToneEngineAb(BridgeSource bridge, std::shared_ptr<TavrixCabinetIrManager> cabinets);

    void playIr(const std::string& libraryId, double trimDb, std::function<void(bool)> done) override;
    void playNam(const QString& storedPath, bool includesCabinet, double trimDb, std::function<void(bool)> done) override;
    void restorePreset(std::function<void()> done) override;

    // The last applied preset's effective level matching, 0 before any preset was applied.
    static double _baseDb();

private:
    BridgeSource bridge_;
    std::shared_ptr<TavrixCabinetIrManager> cabinets_;
};

// What the page hands the controller (the page adds the library it works on): the probe's presence, the engine profile,
// the two "hear it now" actions over the page's bridge and cabinet manager (and its tone library
// catalogue), and the reveal.
ToneLibraryController::Collaborators toneLibraryPageCollaborators(ToneEngineAb::BridgeSource bridge,
                                                                  std::shared_ptr<TavrixCabinetIrManager> cabinets,
                                                                  std::function<void(const QString&)> reveal);

// The page's rig: the collaborators above over a cabinet manager of the page's own (over the
// preference store, tone library catalogue and cabinet loads of `container`), which lives as long
// as the controller that holds them.
ToneLibraryController::Collaborators toneLibraryRig(ProviderContainer& container, ToneEngineAb::BridgeSource bridge,
                                                    std::function<void(const QString&)> reveal);

// The use actions alone, for the page and its tests.
void toneUseIrNow(const ToneEngineAb::BridgeSource& bridge, const TavrixCabinetIrManager& cabinets,
                  const std::string& libraryId, std::function<void(bool)> answer);
void toneUseNamNow(const ToneEngineAb::BridgeSource& bridge, std::shared_ptr<ToneLibraryIrSource> library,
                   const std::string& libraryId, std::function<void(bool)> answer);

}  // namespace tavrix
