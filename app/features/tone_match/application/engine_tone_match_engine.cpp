/*
 * Gives the match pages one narrow way to the engine bridge and the cabinet manager. Most calls go
 * through toneMatchWithBridge, which fetches the current bridge, runs one operation on it and
 * turns a missing, disposed or throwing bridge into a fallback value. Stream figures are also held
 * back unless a stream runs. Cabinet selection and sample loading go to the cabinet manager
 * instead and answer through callbacks.
 */
#include "features/tone_match/application/engine_tone_match_engine.h"

#include "engine/tavrix_engine_bridge.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/tone_match/infrastructure/tone_match_wav.h"

#include <exception>
#include <utility>

namespace tavrix {
namespace {

// Runs `call` on the current bridge; `fallback` when there is none or it fails.
template <typename R, typename Fn>
R toneMatchWithBridge(const EngineToneMatchEngine::BridgeSource& source, R fallback, Fn call) {
    // The source is called inside the try, so a failure to supply the bridge also ends in the
    // fallback. The local shared_ptr keeps the bridge alive for the whole call, even if its owner
    // replaces it meanwhile. R is deduced from the fallback, which is why callers pass a fully
    // typed value such as std::vector<double>{}.
    try {
        const std::shared_ptr<TavrixEngineBridge> bridge = source ? source() : nullptr;
        if (!bridge || bridge->isDisposed()) return fallback;
        return call(*bridge);
    } catch (const std::exception&) {
        return fallback;
    }
}

bool toneMatchStreamRuns(TavrixEngineBridge& bridge) { return bridge.stageInfo().has_value(); }

}  // namespace

EngineToneMatchEngine::EngineToneMatchEngine(BridgeSource bridge, std::shared_ptr<const TavrixCabinetIrManager> cabinets)
    : bridge_(std::move(bridge)), cabinets_(std::move(cabinets)) {}

// A file played through previewIrFile does not show up here, because that call goes to the bridge
// and bypasses the manager.
QString EngineToneMatchEngine::currentCabinetId() const {
    if (const std::optional<QString> loaded = cabinets_->loadedIrId()) return *loaded;
    return cabinets_->selectedId();
}

int EngineToneMatchEngine::guitarChannel() const {
    return toneMatchWithBridge(bridge_, 0, [](TavrixEngineBridge& b) { return b.activeInputChannel(); });
}

bool EngineToneMatchEngine::audioRunning() const {
    return toneMatchWithBridge(bridge_, false, [](TavrixEngineBridge& b) { return toneMatchStreamRuns(b); });
}

int EngineToneMatchEngine::inputChannelCount() const {
    // Tests the stream before asking for the count, since the bridge's own count can outlast the
    // stream it came from.
    return toneMatchWithBridge(bridge_, 0, [](TavrixEngineBridge& b) { return toneMatchStreamRuns(b) ? b.inputChannelCount() : 0; });
}

std::vector<double> EngineToneMatchEngine::inputLevels() const {
    return toneMatchWithBridge(bridge_, std::vector<double>{}, [](TavrixEngineBridge& b) {
        return toneMatchStreamRuns(b) ? b.readInputLevels() : std::vector<double>{};
    });
}

bool EngineToneMatchEngine::cleanOn() const {
    return toneMatchWithBridge(bridge_, false, [](TavrixEngineBridge& b) { return b.masterBypass(); });
}

// Answers false only when the bridge reports a state other than on. An unknown state or an
// unusable bridge counts as on, so a match that needs the cabinet is not blocked for want of
// information.
bool EngineToneMatchEngine::cabinetOn() const {
    return toneMatchWithBridge(bridge_, true, [](TavrixEngineBridge& b) {
        const std::optional<TavrixNodeState> state = b.lastNodeState(TavrixNodeId::cabinet);
        return !state || *state == TavrixNodeState::on;
    });
}

bool EngineToneMatchEngine::startCapture(int referenceChannel, double seconds) const {
    return toneMatchWithBridge(bridge_, false, [&](TavrixEngineBridge& b) {
        return b.toneMatchCaptureStart(referenceChannel, seconds);
    });
}

std::vector<float> EngineToneMatchEngine::readCapture(int which, int count) const {
    return toneMatchWithBridge(bridge_, std::vector<float>{},
                               [&](TavrixEngineBridge& b) { return b.toneMatchCaptureRead(which, count); });
}

// Without a usable bridge the caller gets a default-constructed state, so a poll still receives a
// value to act on.
TavrixCaptureState EngineToneMatchEngine::captureState() const {
    return toneMatchWithBridge(bridge_, TavrixCaptureState{}, [](TavrixEngineBridge& b) { return b.toneMatchCaptureState(); });
}

void EngineToneMatchEngine::cancelCapture() const {
    // The helper has to return something, so the 0 here is a dummy that nobody reads.
    toneMatchWithBridge(bridge_, 0, [](TavrixEngineBridge& b) {
        b.toneMatchCaptureCancel();
        return 0;
    });
}

// Does not use the helper because the manager takes shared ownership of the bridge, where the
// helper lends only a reference. Without a usable bridge, done(false) runs before this method
// returns, so callers must be ready for an answer during the call itself.
void EngineToneMatchEngine::selectCabinet(const QString& id, bool persist, Answer done, QObject* context) const {
    std::shared_ptr<TavrixEngineBridge> bridge;
    try {
        bridge = bridge_ ? bridge_() : nullptr;
    } catch (const std::exception&) {
        bridge = nullptr;
    }
    if (!bridge || bridge->isDisposed()) {
        done(false);
        return;
    }
    cabinets_->selectIr(std::move(bridge), id, persist, std::move(done), context);
}

bool EngineToneMatchEngine::previewIrFile(const QString& path) const {
    return toneMatchWithBridge(bridge_, false, [&](TavrixEngineBridge& b) { return b.loadCabinetIrUtf8(path); });
}

// Resolves the id to a path through the manager, then reads the file inside the callback. An
// unknown path, a file without samples and a read error all arrive as nullopt, so the caller
// cannot tell them apart.
void EngineToneMatchEngine::cabinetSamples(const QString& id, SamplesAnswer done, QObject* context) const {
    cabinets_->pathForId(
        id,
        [done = std::move(done)](std::optional<QString> path) {
            if (!path) return done(std::nullopt);
            try {
                ToneMatchAudio audio = ToneMatchWav::read(*path, 1.0);
                if (audio.samples.empty()) return done(std::nullopt);
                done(std::move(audio.samples));
            } catch (const std::exception&) {
                done(std::nullopt);
            }
        },
        context);
}

// An unusable bridge gives an empty string, which callers have to handle as having no path.
QString EngineToneMatchEngine::libraryPath() const {
    return toneMatchWithBridge(bridge_, QString(), [](TavrixEngineBridge& b) { return b.library().path(); });
}

}  // namespace tavrix
