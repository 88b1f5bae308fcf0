/*
 * Holds the metadata half of model loading, shared by the concrete models. The two readers fill
 * the NeuralModel fields that its level, loudness and sample-rate queries answer from, and check
 * the file's weights along the way. loadNamJson runs the .nam reader before the model's own
 * loadNamConfig, so a bad rate or weight raises before any configuration is read.
 */
#include "neural/models/neural_model.h"

#include "neural/models/json_reading.h"
#include "neural/models/model_checks.h"

namespace VazevaReviv {

std::string NeuralModel::metadataValue(const std::string& key) const {
    for (const auto& [k, v] : metadata_) {
        if (k == key) return v;
    }
    return {};
}

void NeuralModelImpl::warmUpWithSilence(int32_t totalFrames, int32_t blockFrames) {
    if (blockFrames < 1 || totalFrames < blockFrames) return;
    std::vector<float> input(static_cast<size_t>(blockFrames), 0.0f);
    std::vector<float> output(static_cast<size_t>(blockFrames), 0.0f);
    // Whole blocks only: 1000 frames in blocks of 128 give 7 blocks, 896 frames, and the last 104
    // are not run.
    const int32_t blocks = totalFrames / blockFrames;
    for (int32_t b = 0; b < blocks; ++b) {
        process(input.data(), output.data(), static_cast<size_t>(blockFrames));
    }
}

bool InternalModel::loadNamJson(const Json& file) {
    readNamMetadata(*this, file);
    return loadNamConfig(file);
}

namespace {

void appendMetadataEntry(NeuralModel&, std::vector<std::pair<std::string, std::string>>& list,
                         std::string key, const Json& value) {
    if (value.is_null()) return;
    // dump keeps JSON syntax, so a string value is stored with its quotation marks and a nested
    // object as its JSON text.
    list.emplace_back(std::move(key), value.dump());
}

}  // namespace

void readNamMetadata(NeuralModel& model, const Json& file) {
    // at and get both raise, so a missing or non-string version ends the load here.
    model.modelVersion_ = file.at("version").get<std::string>();
    if (const auto it = file.find("sample_rate"); it != file.end() && it->is_number()) {
        checkModelSampleRate(it->get<double>());
        model.sampleRate_ = jsonToFloat32(*it);
    }
    // Every .nam path reads its metadata first, so its weights are checked here once for all.
    checkNamWeightsFinite(file);
    const auto meta = file.find("metadata");
    if (meta == file.end()) return;
    if (meta->is_object()) {
        // nlohmann::json keeps object keys in ascending byte order, which is the order wanted here.
        for (auto it = meta->begin(); it != meta->end(); ++it) {
            appendMetadataEntry(model, model.metadata_, it.key(), it.value());
        }
        auto number = [&](const char* key, float& target) {
            if (const auto v = meta->find(key); v != meta->end() && v->is_number()) target = jsonToFloat32(*v);
        };
        number("loudness", model.loudness_);
        number("input_level_dbu", model.modelInputLevelDbu_);
        number("output_level_dbu", model.modelOutputLevelDbu_);
    } else if (meta->is_array()) {
        // The index also counts skipped nulls: ["a", null, 3] yields the keys "0" and "2".
        size_t index = 0;
        for (const auto& entry : *meta) {
            appendMetadataEntry(model, model.metadata_, std::to_string(index++), entry);
        }
    } else {
        appendMetadataEntry(model, model.metadata_, std::string(), *meta);
    }
}

void readKerasMetadata(NeuralModel& model, const Json& file) {
    if (!file.is_object()) return;
    if (const auto it = file.find("samplerate"); it != file.end() && it->is_number()) {
        checkModelSampleRate(it->get<double>());
        model.sampleRate_ = jsonToFloat32(*it);
    }
    checkKerasWeightsFinite(file);
    if (const auto it = file.find("in_gain"); it != file.end() && it->is_number()) {
        model.modelInputLevelDbu_ = jsonToFloat32(*it);
    }
    if (const auto it = file.find("out_gain"); it != file.end() && it->is_number()) {
        // Inverts recommendedOutputDb, which computes -18 - loudness_: an out_gain of 3 is stored
        // as -21 and comes back as 3.
        model.loudness_ = -18.0f - jsonToFloat32(*it);
    }
}

}  // namespace VazevaReviv
