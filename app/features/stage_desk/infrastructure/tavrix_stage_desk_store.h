#pragma once

#include "engine/tavrix_engine_types.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tavrix {

class TavrixEngineBridge;

// What the Stage Desk keeps for one output device, as its application after start needs it.
struct TavrixStageDeskSaved {
    struct Output {
        int firstChannel = 0;
        int channelCount = 2;
    };
    bool enabled = false;
    std::vector<Output> outputs;
    int warnings = 0;             // counted for the device's input and output channel counts
    std::vector<double> block;    // the engine's 144-float form
};

// Hands the saved Stage Desk configuration of the current output device to the engine after each
// engine start. The saved configurations arrive with the stage routing work: until then the
// lookup answers none and nothing is sent.
class TavrixStageDeskStore {
public:
    using SavedLookup = std::function<std::optional<TavrixStageDeskSaved>(const TavrixStageInfo& device)>;

    explicit TavrixStageDeskStore(SavedLookup lookup = {});

    // Sends the configuration when it is enabled and every output fits the device, with an engine
    // log note either way; does nothing without stage information or a saved, enabled configuration.
    void applySavedAfterStart(TavrixEngineBridge& bridge) const;

private:
    SavedLookup lookup_;
};

}  // namespace tavrix
