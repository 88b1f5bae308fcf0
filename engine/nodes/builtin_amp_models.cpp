/*
 * Holds the table of built-in amp models and turns a row id into a slot ready for the audio
 * thread. loadBuiltinModelSlot finds the row, designs its filters, resolves the file, loads and
 * warms up the model, then sets scale and makeup gain. Resolving reads the process-wide model
 * folder, the one piece of mutable state here, which is guarded by its own mutex. A failure while
 * resolving, loading or warming up is logged and leaves a slot with no model.
 */
#include "nodes/builtin_amp_models.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>

#include "nodes/nam_log_format.h"
#include "neural/models/model_loader.h"
#include "platform/platform_services.h"

#ifndef TAVRIX_BUILTIN_MODEL_FALLBACK_DIR
// A build that defines this must supply a string literal, because the table joins it to the file
// names by literal concatenation.
#define TAVRIX_BUILTIN_MODEL_FALLBACK_DIR "assets/nam"
#endif

namespace tavrix {

// The first row doubles as the answer for unknown ids, so its position matters. Ids have gaps
// (there is no 21), hence the lookup by scan and not by index. A zero frequency or gain switches a
// filter off: id 19 gets a peak of -2.5 dB at 3800 Hz with Q 1.0 and a low-pass at 4500 Hz, but no
// shelf.
const std::array<BuiltinAmpModel, 7> builtinAmpModels{{
    {0, "TAVRIX LSTM (padrão)", TAVRIX_BUILTIN_MODEL_FALLBACK_DIR "/lstm.nam", 0, false, 0, 0, 0.7f, 0, 0, 0},
    {17, "TAVRIX 57 CLEAN", TAVRIX_BUILTIN_MODEL_FALLBACK_DIR "/TAVRIX 57 CLEAN.nam", 0, false, 0, 0, 0.7f, 0, 0, 0},
    {18, "TAVRIX 57 DRIVE", TAVRIX_BUILTIN_MODEL_FALLBACK_DIR "/TAVRIX 57 DRIVE.nam", 0, false, 0, 0, 0.7f, 0, 0, 0},
    {19, "TAVRIX PLEXI", TAVRIX_BUILTIN_MODEL_FALLBACK_DIR "/TAVRIX PLEXI.nam", 2, false, 3800, -2.5f, 1.0f, 0, 0,
     4500},
    {20, "TAVRIX JUBILEE", TAVRIX_BUILTIN_MODEL_FALLBACK_DIR "/TAVRIX JUBILEE.nam", 2, false, 0, 0, 0.7f, 0, 0, 5500},
    {22, "TAVRIX 5150 III", TAVRIX_BUILTIN_MODEL_FALLBACK_DIR "/TAVRIX 5150 III.nam", 0, false, 4000, -4.0f, 0.9f, 0,
     0, 0},
    {23, "TAVRIX MARK IIC", TAVRIX_BUILTIN_MODEL_FALLBACK_DIR "/TAVRIX MARK IIC.nam", 0, false, 4000, -4.0f, 0.9f, 0,
     0, 0},
}};

// The reference points into the static table and stays valid for the whole run. Id 21 yields the
// row with id 0, so a caller that needs to know about the substitution must compare ids.
const BuiltinAmpModel& findBuiltinAmpModel(int32_t id) {
    for (const auto& row : builtinAmpModels) {
        if (row.id == id) return row;
    }
    return builtinAmpModels[0];
}

namespace {

struct SharedModelDirectory {
    std::mutex mutex;
    std::filesystem::path path;
};

// A function-local static is constructed once, on first use, even with several threads arriving
// together, so callers do not depend on the initialisation order of globals.
SharedModelDirectory& sharedModelDirectory() {
    static SharedModelDirectory shared;
    return shared;
}

}  // namespace

std::filesystem::path builtinModelDirectory() {
    SharedModelDirectory& shared = sharedModelDirectory();
    std::lock_guard<std::mutex> lock(shared.mutex);
    // The copy is made while the lock is still held; handing out a reference would let a
    // concurrent swap change the path under the reader.
    return shared.path;
}

void setBuiltinModelDirectory(std::filesystem::path folder) {
    SharedModelDirectory& shared = sharedModelDirectory();
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.path.swap(folder);
}  // the previous folder is freed outside the lock

// Scans by itself instead of using findBuiltinAmpModel, so that an unknown id never inherits the
// mode of the first row. With the present table, ids 19 and 20 give true.
bool builtinModelBypassesCabinet(int32_t id) {
    for (const auto& row : builtinAmpModels) {
        if (row.id == id) return row.cabinetMode != 0;
    }
    return false;
}

namespace {

// The error_code overload does not throw on a failed query; such a failure counts as absent and
// the search moves on to the next candidate.
bool entryExists(const std::filesystem::path& p) {
    std::error_code ec;
    const bool found = std::filesystem::exists(p, ec);
    return !ec && found;
}

}  // namespace

std::filesystem::path resolveBuiltinModelPath(const char* rowPath) {
    bool ok = true;
    const std::u16string wide = platform::codePageToUtf16(rowPath ? rowPath : "", &ok);
    if (!ok) throw std::runtime_error(std::string("Built-in model path cannot be converted: ") + (rowPath ? rowPath : ""));
    const std::filesystem::path row(wide);
    // Both searched folders are flat: only the last element of the row path is looked for in them.
    const std::filesystem::path fileName = row.filename();

    const std::filesystem::path folder = builtinModelDirectory();
    if (!folder.empty()) {
        std::filesystem::path candidate = folder / fileName;
        if (entryExists(candidate)) return candidate;
    }
    // The executable path must fit the 260-unit buffer the lookup has on Windows.
    const std::string exe = platform::executablePath();
    // The length is counted in UTF-16 units, not UTF-8 bytes, so 259 units is the longest path
    // accepted. A longer one only skips this candidate.
    if (!exe.empty() && platform::utf8ToUtf16(exe).size() < 260) {
        std::filesystem::path candidate = platform::pathFromUtf8(exe).parent_path() / "nam" / fileName;
        if (entryExists(candidate)) return candidate;
    }
    // Returned without an existence test, so a file found nowhere shows up later as a failed load.
    return row;
}

std::unique_ptr<dsp::nodes::AmpModelSlot> loadBuiltinModelSlot(int32_t id, const AudioConfig& config) {
    // The slot lives on the heap so that the address of its settings, which the model keeps, does
    // not change when ownership passes between threads.
    auto slot = std::make_unique<dsp::nodes::AmpModelSlot>();
    const float fs = static_cast<float>(config.sampleRate);
    const BuiltinAmpModel& row = findBuiltinAmpModel(id);
    // Records the id of the row actually used, so an unknown id is stored as 0.
    slot->modelId = row.id;
    // A negative block size is clamped first, since converting it to size_t would ask for an
    // enormous buffer.
    slot->output.assign(static_cast<size_t>(std::max(config.blockFrames, 0)), 0.0f);
    slot->peakEnabled = row.peakHz > 0.0f && row.peakDb != 0.0f;
    slot->shelfEnabled = row.shelfHz > 0.0f && row.shelfDb != 0.0f;
    slot->lowpassEnabled = row.lowpassHz > 0.0f;
    for (Biquad* f : {&slot->lowpassFilter1, &slot->lowpassFilter2}) {
        // The rate goes in before design, which receives none as an argument. Both sections get
        // the same design, so their attenuations in dB add up.
        f->sampleRate = fs;
        if (slot->lowpassEnabled) f->design(Biquad::LowPass, row.lowpassHz, 0.707f, 0.0f);
        f->resetState();
    }
    slot->peakFilter.sampleRate = fs;
    slot->shelfFilter.sampleRate = fs;
    if (slot->peakEnabled) slot->peakFilter.design(Biquad::Peak, row.peakHz, row.peakQ, row.peakDb);
    if (slot->shelfEnabled) slot->shelfFilter.design(Biquad::HighShelf, row.shelfHz, 0.707f, row.shelfDb);
    slot->peakFilter.resetState();
    slot->shelfFilter.resetState();

    slot->settings.sampleRate = static_cast<int32_t>(config.sampleRate);
    slot->settings.maxBlockFrames = config.blockFrames;

    // A built-in load that raises (a folder under the file's name, a malformed file, a path that
    // cannot be converted) is a failed load like a user file's, never an exception out of prepare
    // or reload.
    std::filesystem::path path;
    try {
        path = resolveBuiltinModelPath(row.path);
        std::string reason;
        slot->model = VazevaReviv::loadModelFile(&slot->settings, path, true, &reason);
        slot->loaded = slot->model != nullptr;
        if (slot->loaded) {
            slot->loadedBlockFrames = config.blockFrames;
            slot->model->warmUp();
        } else {
            std::fprintf(stderr, "[TAVRIX_NAM] modelo interno %s: erro ao carregar (%s)\n", row.name, reason.c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[TAVRIX_NAM] modelo interno %s: erro ao carregar (%s)\n", row.name, e.what());
        // warmUp can throw after loaded has become true, so the model and the flag are reset
        // together; the code below dereferences the model whenever loaded is set.
        slot->model.reset();
        slot->loaded = false;
    } catch (...) {
        std::fprintf(stderr, "[TAVRIX_NAM] modelo interno %s: erro desconhecido ao carregar\n", row.name);
        slot->model.reset();
        slot->loaded = false;
    }
    std::fprintf(stderr, "[TAVRIX_NAM] stage=NAMAmplifier init loaded=%s modelo=%s (%s) sr=%s maxBlockSize=%d\n",
                 slot->loaded ? "true" : "false", row.name, platform::pathToCodePage(path).c_str(), FixedText(config.sampleRate, 0).c_str(),
                 config.blockFrames);
    if (slot->loaded) {
        if (slot->model->isScalable()) {
            const float scale = row.lightQuality ? 0.5f : 1.0f;
            slot->model->setScale(scale);
            std::fprintf(stderr, "[TAVRIX_NAM] stage=NAMAmplifier qualidade modelo=%s quality=%s scale=%s\n", row.name,
                         row.lightQuality ? "LEVE" : "COMPLETO", FixedText(scale, 2).c_str());
        } else {
            std::fprintf(stderr,
                         "[TAVRIX_NAM] stage=NAMAmplifier qualidade modelo=%s quality scaling nao aplicavel "
                         "(comportamento atual)\n",
                         row.name);
        }
    }
    slot->recommendedOutputDb = slot->loaded ? slot->model->recommendedOutputDb() : 0.0f;
    // Converts dB to a linear factor: -6 dB gives about 0.501. The second factor is the 0 dB
    // cabinet compensation named in the log line and equals 1. A failed load has 0 dB and thus
    // unity gain.
    slot->makeupGain = std::pow(10.0f, slot->recommendedOutputDb / 20.0f) * std::pow(10.0f, 0.0f / 20.0f);
    std::fprintf(stderr,
                 "[TAVRIX_NAM] stage=NAMAmplifier calibracao modelo=%s recommendedOutputDb=%s "
                 "cabinetCompensationDb=%s(%s) makeupLinearTotal=%s\n",
                 row.name, FixedText(slot->recommendedOutputDb, 4).c_str(), FixedText(0.0, 2).c_str(),
                 row.cabinetMode != 0 ? "cabinet bypassado" : "cabinet ativo", FixedText(slot->makeupGain, 4).c_str());
    return slot;
}

}  // namespace tavrix
