#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "nodes/amp_model_slot.h"
#include "core/audio_types.h"

namespace tavrix {

// One row of the built-in amp model table.
struct BuiltinAmpModel {
    int32_t id;
    const char* name;         // UTF-8, for log lines
    const char* path;         // absolute fallback path (file-system code page); last element = file name
    int32_t cabinetMode;      // 0: needs the cabinet node; any other value: the model includes a cabinet
    bool lightQuality;        // scalable models run at scale 0.5
    float peakHz, peakDb, peakQ;
    float shelfHz, shelfDb;
    float lowpassHz;          // two identical low-pass sections
};

extern const std::array<BuiltinAmpModel, 7> builtinAmpModels;

// First row with this id; row 0 for an id that is not in the table.
const BuiltinAmpModel& findBuiltinAmpModel(int32_t id);

// [any thread] The process-wide model folder set through tavrix_engine_set_nam_model_dir (empty
// until set). Every handle shares it and each may be driven from its own thread, so it is read
// and written under a lock; a load reads one copy.
std::filesystem::path builtinModelDirectory();
void setBuiltinModelDirectory(std::filesystem::path folder);

// [control thread] The file of a row: in builtinModelDirectory, else in "nam" beside the running
// program's executable, else the row path itself. Any existing entry counts (a folder too).
std::filesystem::path resolveBuiltinModelPath(const char* rowPath);

// [any thread] cabinetMode != 0 of the first row with this id; false when no row has it.
bool builtinModelBypassesCabinet(int32_t id);

// [control thread] A slot for a table row: model EQ, level calibration and the model loaded from
// the resolved file. Never null; a model that cannot be loaded (including one whose loading
// raises) gives a slot that is not loaded.
std::unique_ptr<dsp::nodes::AmpModelSlot> loadBuiltinModelSlot(int32_t id, const AudioConfig& config);

}  // namespace tavrix
