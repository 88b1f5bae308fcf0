/*
 * Puts an object that owns an engine handle in front of the engine's C functions, turning Qt and
 * standard types into plain ones on the way in and back on the way out. Methods that use the
 * handle first throw if dispose() has run, except enqueue, which leaves that to its callers, and
 * dispose() itself, which does nothing the second time. Parameter changes go through enqueue,
 * where the engine answers 0 for an accepted one. The last node states, chain order and master
 * bypass are remembered here, not read back from the engine.
 */
#include "engine/tavrix_engine_bridge.h"

#include "shared/errors.h"

#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tavrix {

namespace {

const char* const kDisposedMessage = "TavrixEngineBridge já foi descartado (dispose()).";
const char* const kNullHandleMessage = "Falha ao criar o Core DSP nativo (handle nulo).";

// The text must not be null. Being stateless, the decoder treats a character cut off at the end as
// an error instead of waiting for more bytes, so damaged text throws and is not passed on with
// replacement characters.
QString decodeStrict(const char* text) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString out = decoder.decode(QByteArrayView(text, static_cast<qsizetype>(std::strlen(text))));
    if (decoder.hasError()) throw EngineBindingError("engine text is not valid UTF-8");
    return out;
}

}  // namespace

// Takes over a string the engine allocated and gives it back to the engine once decoded. Null
// means no string and answers nullopt, which callers can tell from an empty text.
std::optional<QString> takeEngineString(TavrixEngineLibrary& library, char* text) {
    if (text == nullptr) return std::nullopt;
    // Bound before decoding so the release below cannot fail; it runs on every path.
    const auto freeString = library.freeString();
    // Runs after the return value has been built, so the text is still valid while it is decoded,
    // and it also runs when decodeStrict throws.
    struct Release {
        decltype(&::tavrix_engine_free_string) freeString;
        char* text;
        ~Release() { freeString(text); }
    } release{freeString, text};
    return decodeStrict(text);
}

TavrixEngineBridge::TavrixEngineBridge(TavrixEngineLibrary& library, TavrixEngineHandle* handle)
    : library_(library), handle_(handle) {}

// Throws StateError when the engine gives no handle, so a bridge made here starts with a valid
// one.
std::unique_ptr<TavrixEngineBridge> TavrixEngineBridge::create(TavrixEngineLibrary& library) {
    TavrixEngineHandle* handle = library.create()();
    if (handle == nullptr) throw StateError(kNullHandleMessage);
    return std::unique_ptr<TavrixEngineBridge>(new TavrixEngineBridge(library, handle));
}

void TavrixEngineBridge::dispose() {
    if (disposed_) return;
    // Looked up before the flags change: if the lookup throws, the bridge still counts as live and
    // dispose() can be called again.
    const auto destroy = library_.destroy();
    // Set before the handle is destroyed, so later calls stop at checkNotDisposed and a second
    // dispose() cannot destroy it twice.
    disposed_ = true;
    prepared_ = false;
    destroy(handle_);
}

void TavrixEngineBridge::checkNotDisposed() const {
    if (disposed_) throw StateError(kDisposedMessage);
}

namespace {
// A finite double beyond float's range (a damaged stored preset) saturates, so the engine's clamps
// see it; converting it directly is undefined. Non-finite values pass and the engine refuses them.
float toEngineFloat(double value) {
    constexpr double kMax = std::numeric_limits<float>::max();
    // 1e300 becomes the largest float, about 3.4e38. Infinity passes the comparison but not
    // isfinite, and NaN fails the comparison, so both reach the cast below.
    if (value > kMax && std::isfinite(value)) return std::numeric_limits<float>::max();
    if (value < -kMax && std::isfinite(value)) return -std::numeric_limits<float>::max();
    return static_cast<float>(value);
}
}  // namespace

// Answers the engine's own code, which callers compare with 0. The handle is not checked here, so
// each caller must run checkNotDisposed first.
int TavrixEngineBridge::enqueue(int target, int param, double value) {
    return library_.enqueueParameter()(handle_, target, param, toEngineFloat(value));
}

void TavrixEngineBridge::prepare() {
    checkNotDisposed();
    library_.prepare()(handle_, 48000.0, 256, 2);
    // Set only after the engine call has returned; dispose() clears it again.
    prepared_ = true;
}

bool TavrixEngineBridge::startAudio() {
    checkNotDisposed();
    return library_.startAudio()(handle_);
}

void TavrixEngineBridge::stopAudio() {
    checkNotDisposed();
    library_.stopAudio()(handle_);
}

bool TavrixEngineBridge::enqueueParameter(TavrixNodeId node, int param, double value) {
    checkNotDisposed();
    return enqueue(static_cast<int>(node), param, value) == 0;
}

bool TavrixEngineBridge::enqueueParameter(int target, int param, double value) {
    checkNotDisposed();
    return enqueue(target, param, value) == 0;
}

bool TavrixEngineBridge::setMasterBypass(bool on) {
    checkNotDisposed();
    const bool queued = enqueue(10, 1, on ? 1.0 : 0.0) == 0;
    // Changes only when the engine accepted the event, so a refused one leaves the remembered
    // value at the last setting that was queued.
    if (queued) masterBypass_ = on;
    return queued;
}

bool TavrixEngineBridge::setInputTrimDb(double dB) {
    checkNotDisposed();
    return enqueue(10, 2, dB) == 0;
}

bool TavrixEngineBridge::setVolumePedal(double position) {
    checkNotDisposed();
    // Positions outside the range are pulled to its ends: 1.3 is sent as 1.0 and -0.2 as 0.0.
    return enqueue(10, 7, std::clamp(position, 0.0, 1.0)) == 0;
}

bool TavrixEngineBridge::setGuitar(int model, bool piezoFx, int position, double tone, double volume) {
    checkNotDisposed();
    // All five are always attempted, in this order.
    bool all = true;
    // The call stands to the left of && so that it runs even when an earlier one was refused; with
    // the operands swapped, the first refusal would skip the rest. If the second is refused, the
    // other three are still sent and the answer is false.
    all = (enqueue(10, 8, piezoFx ? 1.0 : 0.0) == 0) && all;
    all = (enqueue(10, 4, static_cast<double>(position)) == 0) && all;
    all = (enqueue(10, 5, volume) == 0) && all;
    all = (enqueue(10, 6, tone) == 0) && all;
    all = (enqueue(10, 3, static_cast<double>(model)) == 0) && all;
    return all;
}

bool TavrixEngineBridge::morphEvent(int code, double value) {
    checkNotDisposed();
    return enqueue(11, code, value) == 0;
}

// The parameter queue and the node states number the same unit differently: parameters go to
// target 12 here, while rack80SetEnabled uses node 10. The wah has 13 and 11, the phaser 14 and
// 12.
bool TavrixEngineBridge::rack80Param(int param, double value) {
    checkNotDisposed();
    return enqueue(12, param, value) == 0;
}

bool TavrixEngineBridge::wahParam(int param, double value) {
    checkNotDisposed();
    return enqueue(13, param, value) == 0;
}

bool TavrixEngineBridge::phaserParam(int param, double value) {
    checkNotDisposed();
    return enqueue(14, param, value) == 0;
}

void TavrixEngineBridge::setPresetLevelMatchingDb(double dB) {
    checkNotDisposed();
    // Calls the engine directly instead of going through enqueue, so there is no accepted or
    // refused to report, but the value is limited to float's range in the same way.
    library_.setPresetLevelMatchingDb()(handle_, toEngineFloat(dB));
}

void TavrixEngineBridge::setNodeState(TavrixNodeId node, TavrixNodeState state) {
    checkNotDisposed();
    library_.setNodeState()(handle_, static_cast<int>(node), static_cast<int>(state));
    // Keeps one entry per node: a repeated call overwrites the state, and a node seen for the
    // first time is appended.
    auto it = std::find_if(lastNodeStates_.begin(), lastNodeStates_.end(),
                           [node](const auto& entry) { return entry.first == node; });
    if (it != lastNodeStates_.end()) {
        it->second = state;
    } else {
        lastNodeStates_.emplace_back(node, state);
    }
}

void TavrixEngineBridge::rack80SetEnabled(bool on) {
    checkNotDisposed();
    // Sent straight to the engine without an entry in lastNodeStates_, so lastNodeState does not
    // reflect it; the wah and phaser switches work the same way.
    library_.setNodeState()(handle_, 10, on ? 0 : 2);
}

void TavrixEngineBridge::wahSetEnabled(bool on) {
    checkNotDisposed();
    library_.setNodeState()(handle_, 11, on ? 0 : 2);
}

void TavrixEngineBridge::phaserSetEnabled(bool on) {
    checkNotDisposed();
    library_.setNodeState()(handle_, 12, on ? 0 : 2);
}

void TavrixEngineBridge::rack80MuteTavrixFx(bool mute) {
    checkNotDisposed();
    library_.rack80Mute()(handle_, mute ? 1 : 0);
}

// Answers what setNodeState last sent through this bridge, or nullopt for a node it was never
// called for. The engine is not asked.
std::optional<TavrixNodeState> TavrixEngineBridge::lastNodeState(TavrixNodeId node) const {
    for (const auto& [id, state] : lastNodeStates_) {
        if (id == node) return state;
    }
    return std::nullopt;
}

void TavrixEngineBridge::setChainOrder(const std::vector<int>& order) {
    checkNotDisposed();
    // An order equal to the last one is not sent again. Position counts: {1, 2} after {2, 1} is a
    // change.
    if (order == lastChainOrder_) return;
    lastChainOrder_ = order;
    const std::vector<int> buffer(order.begin(), order.end());
    library_.setChainOrder()(handle_, buffer.data(), static_cast<int>(buffer.size()));
}

void TavrixEngineBridge::selectNamModel(TavrixNamModelId id) {
    checkNotDisposed();
    library_.selectNamModel()(handle_, static_cast<int>(id));
}

bool TavrixEngineBridge::selectNamFile(const QString& path, bool cabinetIncluded) {
    checkNotDisposed();
    auto select = library_.selectNamFile();
    // The library may lack this function, in which case nothing is selected and the answer is
    // false. True only says that the request was passed on, not that the file could be used.
    if (select == nullptr) return false;
    const QByteArray utf8 = path.toUtf8();
    select(handle_, utf8.constData(), cabinetIncluded);
    return true;
}

bool TavrixEngineBridge::reloadNamModelIfPending() {
    checkNotDisposed();
    return library_.reloadNamModelIfPending()(handle_);
}

bool TavrixEngineBridge::namUserModelFailed() {
    checkNotDisposed();
    auto failed = library_.namUserModelFailed();
    // Without the function in the library, the answer is false, the same as for a model that did
    // not fail.
    return failed != nullptr && failed(handle_);
}

bool TavrixEngineBridge::currentModelBypassesCabinet() {
    checkNotDisposed();
    return library_.currentModelBypassesCabinet()(handle_);
}

void TavrixEngineBridge::selectDriveModel(TavrixDriveModelId id) {
    checkNotDisposed();
    library_.selectDriveModel()(handle_, static_cast<int>(id));
}

bool TavrixEngineBridge::loadCabinetIrUtf8(const QString& path) {
    checkNotDisposed();
    auto load = library_.loadCabinetIrUtf8();
    // Falls back to the older-style call when the library lacks this one; both receive the path as
    // UTF-8 bytes.
    if (load == nullptr) return loadCabinetIr(path);
    const QByteArray utf8 = path.toUtf8();
    return load(handle_, utf8.constData());
}

bool TavrixEngineBridge::loadCabinetIr(const QString& path) {
    checkNotDisposed();
    const QByteArray utf8 = path.toUtf8();
    return library_.loadCabinetIr()(handle_, utf8.constData());
}

void TavrixEngineBridge::setTunerModeEnabled(bool on) {
    checkNotDisposed();
    library_.setTunerModeEnabled()(handle_, on);
}

TavrixTunerSnapshot TavrixEngineBridge::tunerSnapshot() {
    checkNotDisposed();
    const TunerSnapshot native = library_.tunerSnapshot()(handle_);
    TavrixTunerSnapshot snapshot;
    snapshot.frequency = native.frequencyHz;
    snapshot.cents = native.cents;
    snapshot.noteIndex = native.noteIndex;
    snapshot.octave = native.octave;
    // The other fields are copied whether or not the reading is valid, so a reader has to check
    // this one first.
    snapshot.valid = native.valid;
    return snapshot;
}

double TavrixEngineBridge::takeInputPeakHold() {
    checkNotDisposed();
    return library_.takeInputPeakHold()(handle_);
}

double TavrixEngineBridge::takeOutputPeakHold() {
    checkNotDisposed();
    return library_.takeOutputPeakHold()(handle_);
}

double TavrixEngineBridge::morphPosition() {
    checkNotDisposed();
    return library_.morphPosition()(handle_);
}

void TavrixEngineBridge::setStageConfig(const std::vector<double>& values) {
    checkNotDisposed();
    std::vector<float> buffer(values.size(), 0.0f);
    std::transform(values.begin(), values.end(), buffer.begin(), [](double v) { return static_cast<float>(v); });
    library_.stageSetConfig()(handle_, buffer.data(), static_cast<int>(buffer.size()));
}

std::optional<TavrixStageInfo> TavrixEngineBridge::stageInfo() {
    checkNotDisposed();
    // The engine's text is released inside takeEngineString, so parsing works on a copy. No text
    // answers nullopt without parsing.
    auto text = takeEngineString(library_, library_.stageInfo()(handle_));
    if (!text) return std::nullopt;
    return TavrixStageInfo::parse(*text);
}

std::pair<std::vector<bool>, std::vector<double>> TavrixEngineBridge::readStageMeters() {
    checkNotDisposed();
    constexpr int kMax = 32;
    std::vector<float> levels(kMax, 0.0f);
    std::vector<float> clips(kMax, 0.0f);
    // The engine's count is forced into the buffers' range: -1 gives two empty lists, and 40 would
    // read only 32 entries.
    const int count = std::clamp(library_.stageReadMeters()(handle_, levels.data(), clips.data(), kMax), 0, kMax);
    std::pair<std::vector<bool>, std::vector<double>> result;
    for (int i = 0; i < count; ++i) {
        // Clip flags arrive as floats and count as set from 0.5 up. They come first in the answer
        // and the levels second, the reverse of the buffers passed to the engine.
        result.first.push_back(clips[static_cast<size_t>(i)] >= 0.5f);
        result.second.push_back(levels[static_cast<size_t>(i)]);
    }
    return result;
}

double TavrixEngineBridge::stageReturnPeak() {
    checkNotDisposed();
    return library_.stageReturnPeak()(handle_);
}

qint64 TavrixEngineBridge::stageClickBeatCount() {
    checkNotDisposed();
    return library_.stageClickBeatCount()(handle_);
}

int TavrixEngineBridge::stageClickBeatInBar() {
    checkNotDisposed();
    return library_.stageClickBeatInBar()(handle_);
}

// Needs only the library, not a handle, so it can be used without a bridge.
void TavrixEngineBridge::logNote(const QString& text, TavrixEngineLibrary& library) {
    const QByteArray utf8 = text.toUtf8();
    library.logNote()(utf8.constData());
}

QString TavrixEngineBridge::diagnosticLogPath(TavrixEngineLibrary& library) {
    // An engine without a path to give, a null text, answers an empty string.
    return takeEngineString(library, library.diagnosticLogPath()()).value_or(QString());
}

bool TavrixEngineBridge::isDryWetCaptureComplete() {
    checkNotDisposed();
    return library_.isDryWetCaptureComplete()(handle_);
}

bool TavrixEngineBridge::writeDryWetCapture(const QString& dryPath, const QString& wetPath) {
    checkNotDisposed();
    // Both byte arrays are named so that their data outlives the engine call that reads it.
    const QByteArray dry = dryPath.toUtf8();
    const QByteArray wet = wetPath.toUtf8();
    return library_.writeDryWetCapture()(handle_, dry.constData(), wet.constData());
}

QString TavrixEngineBridge::windowsDefaultDeviceSentinel() {
    const char* text = library_.windowsDefaultDeviceSentinel()();
    // This text is only read and never handed to freeString, unlike those that go through
    // takeEngineString. No handle is involved, so there is no check for dispose().
    return text ? decodeStrict(text) : QString();
}

}  // namespace tavrix
