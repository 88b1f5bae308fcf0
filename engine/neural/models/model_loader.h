#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "neural/models/model_implementation.h"
#include "neural/models/neural_model.h"

namespace VazevaReviv {

// [control thread] Opens a model file, recognises it by extension, version and architecture and
// returns the loaded model, warmed up when asked. Null when the path does not exist, for an
// unknown extension and for an architecture nothing runs. Raises the JSON library's errors,
// filesystem errors and English runtime errors for malformed or unsupported files, and
// UnavailableModelError when the implementation the file needs is not part of this build. A
// warmed-up load also raises when the model's first warm-up block is not finite. When it answers
// null, nullReason (if given) receives why, in English.
std::unique_ptr<NeuralModel> loadModelFile(const ModelLoadSettings* settings, const std::filesystem::path& path,
                                           bool warmUp, std::string* nullReason = nullptr);

// [control thread] loadModelFile for a file whose kind is already known (a model recognised by
// its content under another name): `extension` (".nam", ".json" or ".aidax") stands in for the
// file name's.
std::unique_ptr<NeuralModel> loadModelFileAs(const ModelLoadSettings* settings, const std::filesystem::path& path,
                                             const std::filesystem::path& extension, bool warmUp,
                                             std::string* nullReason = nullptr);

// [control thread] The factory behind loadModelFile; may change file (sample-rate adaptation).
std::unique_ptr<NeuralModel> buildModelFromJson(const ModelLoadSettings* settings, Json& file,
                                                const std::filesystem::path& extension, bool warmUp);

// Which implementation the factory gives a .nam file (after the sample-rate adaptation, which this
// applies to file). Raises what the factory raises for the keys it reads on the way.
ModelImplementation chooseNamImplementation(const ModelLoadSettings& settings, Json& file);

// [control thread] For tests that hold implementations against each other: builds the named
// implementation for a .nam file after the sample-rate adaptation, bypassing the routing (and the
// hand-on of a WaveNet the run-time-sized model refuses). Raises UnavailableModelError for an
// implementation this build lacks, and what that implementation's loading raises.
std::unique_ptr<NeuralModel> buildNamModelAs(ModelImplementation implementation, const ModelLoadSettings& settings,
                                             Json& file);

// WaveNet files trained at another rate that divides the engine rate get their dilations (and
// head dilations) multiplied by the ratio. Does nothing for other files or non-positive rates.
void adaptWaveNetSampleRate(Json& file, int32_t engineSampleRate);

// The file-name extension as the loader compares it ("" when there is none).
std::filesystem::path modelFileExtension(const std::filesystem::path& path);

// "major.minor.patch" read as integer, character, integer, character, integer; each 0 when its
// read fails. New formats start at 0.5.5.
bool isNewNamVersion(const std::string& version);

}  // namespace VazevaReviv
