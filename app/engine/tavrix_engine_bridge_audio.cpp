// Bridge operations for the audio devices, the input channel and the tone-clone capture tap.
#include "engine/tavrix_engine_bridge.h"

#include <algorithm>

namespace tavrix {

// Each line is one device with tab-separated fields. A line with fewer than three is skipped and
// fields past the third are ignored, so "a\tb\t1\nbad" gives one device. Only the exact text 1
// sets the flag.
std::vector<TavrixAudioDevice> TavrixAudioDevice::parseList(const QString& text) {
    std::vector<TavrixAudioDevice> devices;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() < 3) continue;
        devices.push_back({fields[0], fields[1], fields[2] == QLatin1String("1")});
    }
    return devices;
}

std::optional<TavrixAsioInfo> TavrixAsioInfo::parse(const QString& text) {
    const QStringList fields = text.split(QLatin1Char('\t'));
    // Indexes 0 to 7 are read below, so eight fields are the minimum; more are tolerated. Empty
    // text splits into one field and gives none.
    if (fields.size() <= 7) return std::nullopt;
    auto number = [&fields](int index) {
        bool ok = false;
        const int value = fields[index].toInt(&ok);
        // A field that is not an integer becomes 0 and the rest of the record is kept, so 0 can
        // mean a real zero or unreadable text.
        return ok ? value : 0;
    };
    TavrixAsioInfo info;
    info.driver = fields[0];
    info.buffer = number(1);
    info.min = number(2);
    info.max = number(3);
    info.preferred = number(4);
    info.granularity = number(5);
    info.inputLatency = number(6);
    info.outputLatency = number(7);
    return info;
}

QStringList tavrixParseAsioDrivers(const QString& text) {
    QStringList names;
    for (const QString& piece : text.split(QLatin1Char('\n'))) {
        // Trimming serves the test only: a name with outer spaces is stored with them, while a
        // line of nothing but whitespace is dropped.
        if (!piece.trimmed().isEmpty()) names.push_back(piece);
    }
    return names;
}

std::vector<TavrixAudioDevice> TavrixEngineBridge::listCaptureDevices() {
    checkNotDisposed();
    // A null answer and a text without a valid line both give an empty list; text that is not
    // valid UTF-8 throws.
    const auto text = takeEngineString(library_, library_.listCaptureDevices()(handle_));
    return text ? TavrixAudioDevice::parseList(*text) : std::vector<TavrixAudioDevice>{};
}

std::vector<TavrixAudioDevice> TavrixEngineBridge::listRenderDevices() {
    checkNotDisposed();
    const auto text = takeEngineString(library_, library_.listRenderDevices()(handle_));
    return text ? TavrixAudioDevice::parseList(*text) : std::vector<TavrixAudioDevice>{};
}

void TavrixEngineBridge::setPreferredCaptureDeviceId(const QString& id) {
    checkNotDisposed();
    // The local array owns the UTF-8 bytes, so the pointer is valid only until this method
    // returns. An empty id passes a pointer to an empty string, not null.
    const QByteArray utf8 = id.toUtf8();
    library_.setPreferredCaptureDeviceId()(handle_, utf8.constData());
}

void TavrixEngineBridge::setPreferredRenderDeviceId(const QString& id) {
    checkNotDisposed();
    const QByteArray utf8 = id.toUtf8();
    library_.setPreferredRenderDeviceId()(handle_, utf8.constData());
}

void TavrixEngineBridge::setInputChannel(int channel) {
    checkNotDisposed();
    library_.setInputChannel()(handle_, channel);
}

int TavrixEngineBridge::activeInputChannel() {
    checkNotDisposed();
    return library_.getActiveInputChannel()(handle_);
}

int TavrixEngineBridge::inputChannelCount() {
    checkNotDisposed();
    return library_.getInputChannelCount()(handle_);
}

std::vector<double> TavrixEngineBridge::readInputLevels() {
    checkNotDisposed();
    constexpr int kCapacity = 64;
    float levels[kCapacity] = {};
    // The engine's count bounds the copy below, so it is held within the array: -1 gives an empty
    // result and 80 gives 64 values.
    const int count = std::clamp(library_.readInputLevels()(handle_, levels, kCapacity), 0, kCapacity);
    return std::vector<double>(levels, levels + count);
}

void TavrixEngineBridge::setAudioBackend(bool asio, int buffer, const QString& driver, bool rapid) {
    checkNotDisposed();
    const QByteArray utf8 = driver.toUtf8();
    // asio outranks rapid: with both set the mode is 1, rapid alone gives 2, neither gives 0. The
    // export takes driver and buffer in the opposite order to this method.
    library_.setAudioBackend()(handle_, asio ? 1 : (rapid ? 2 : 0), utf8.constData(), buffer);
}

QStringList TavrixEngineBridge::listAsioDrivers(TavrixEngineLibrary& library) {
    const auto text = takeEngineString(library, library.listAsioDrivers()());
    return text ? tavrixParseAsioDrivers(*text) : QStringList{};
}

bool TavrixEngineBridge::asioCompiled(TavrixEngineLibrary& library) { return library.asioCompiled()() == 1; }

std::optional<TavrixAsioInfo> TavrixEngineBridge::asioInfo() {
    checkNotDisposed();
    const auto text = takeEngineString(library_, library_.asioInfo()(handle_));
    return text ? TavrixAsioInfo::parse(*text) : std::nullopt;
}

void TavrixEngineBridge::openAsioPanel() {
    checkNotDisposed();
    library_.asioOpenPanel()(handle_);
}

void TavrixEngineBridge::setUsbDeviceIds(int inputDeviceId, int outputDeviceId) {
    checkNotDisposed();
    // The export takes the output device first.
    library_.setUsbDeviceIds()(handle_, outputDeviceId, inputDeviceId);
}

bool TavrixEngineBridge::toneMatchCaptureStart(int referenceChannel, double seconds) {
    checkNotDisposed();
    // The export takes the seconds first.
    return library_.tmStart()(handle_, seconds, referenceChannel) == 1;
}

std::vector<float> TavrixEngineBridge::toneMatchCaptureRead(int which, int count) {
    checkNotDisposed();
    // Tested before the cast to size_t, where a negative count would become a huge size.
    if (count < 1) return {};
    std::vector<float> samples(static_cast<size_t>(count), 0.0f);
    // The clamp means the resize can only shrink: asking for 4096 and getting 1000 returns 1000
    // samples, and a negative answer returns none.
    const int got = std::clamp(library_.tmRead()(handle_, which, samples.data(), count), 0, count);
    samples.resize(static_cast<size_t>(got));
    return samples;
}

TavrixCaptureState TavrixEngineBridge::toneMatchCaptureState() {
    checkNotDisposed();
    // Preset so that all three values are defined even if the export leaves one unwritten.
    int captured = 0;
    int total = 0;
    double rate = 0;
    TavrixCaptureState state;
    state.state = library_.tmState()(handle_, &captured, &total, &rate);
    state.done = captured;
    state.total = total;
    state.rate = rate;
    return state;
}

void TavrixEngineBridge::toneMatchCaptureCancel() {
    checkNotDisposed();
    library_.tmCancel()(handle_);
}

}  // namespace tavrix
