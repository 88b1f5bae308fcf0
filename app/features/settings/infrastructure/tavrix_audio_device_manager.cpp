/*
 * Saves the player's audio choices (back end, devices, input channel) under fixed keys in the
 * preference store and hands them to the engine at start. Each getter turns a missing key into the
 * value for "nothing chosen": an empty id, channel -1 or back end 0. The setters touch the store
 * alone, so a running engine notices nothing until applyPersistedSelection sends the saved set.
 * The Android queries share the store, but their device lists are empty here, so a saved Android
 * id is never confirmed.
 */
#include "features/settings/infrastructure/tavrix_audio_device_manager.h"

#include "core/prefs/preference_store.h"
#include "engine/tavrix_engine_bridge.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSysInfo>

namespace tavrix {

namespace {
QString key(const char* name) { return QString::fromLatin1(name); }
}  // namespace

TavrixAudioDeviceManager::TavrixAudioDeviceManager(std::shared_ptr<PreferenceStore> store)
    : store_(std::move(store)) {}

// An empty id means automatic, whether the key is missing or the automatic entry was saved;
// selectionNote prints both the same way.
QString TavrixAudioDeviceManager::selectedCaptureId() const {
    return store_->getString(key(kTavrixCaptureDeviceKey)).value_or(QString());
}

QString TavrixAudioDeviceManager::selectedRenderId() const {
    return store_->getString(key(kTavrixRenderDeviceKey)).value_or(QString());
}

int TavrixAudioDeviceManager::selectedInputChannel() const {
    return static_cast<int>(store_->getInt(key(kTavrixInputChannelKey)).value_or(-1));
}

TavrixAudioBackendChoice TavrixAudioDeviceManager::audioBackend() const {
    TavrixAudioBackendChoice choice;
    choice.backend = static_cast<int>(store_->getInt(key(kTavrixAudioBackendKey)).value_or(0));
    choice.driver = store_->getString(key(kTavrixAsioDriverKey)).value_or(QString());
    choice.buffer = static_cast<int>(store_->getInt(key(kTavrixAsioBufferKey)).value_or(0));
    return choice;
}

void TavrixAudioDeviceManager::setSelectedCaptureId(const QString& id) {
    store_->setString(key(kTavrixCaptureDeviceKey), id);
}

void TavrixAudioDeviceManager::setSelectedRenderId(const QString& id) {
    store_->setString(key(kTavrixRenderDeviceKey), id);
}

void TavrixAudioDeviceManager::setSelectedInputChannel(int channel) {
    store_->setInt(key(kTavrixInputChannelKey), channel);
}

// The back end, driver and buffer belong together: audioBackend reads the same three keys back as
// one choice, so a new field needs a line in both methods.
void TavrixAudioDeviceManager::saveAudioBackend(int backend, int buffer, const QString& driver) {
    store_->setInt(key(kTavrixAudioBackendKey), backend);
    store_->setString(key(kTavrixAsioDriverKey), driver);
    store_->setInt(key(kTavrixAsioBufferKey), buffer);
}

// Channels are stored from 0 and shown from 1. Two empty ids with channel 2 end in
// "entrada=automatico saida=automatico canal=3", and a negative channel prints as automatic. The
// three texts go through one arg call, so a "%2" inside a device id is not taken for a
// placeholder.
QString TavrixAudioDeviceManager::selectionNote(const QString& captureId, const QString& renderId, int channel) {
    const QString automatic = QStringLiteral("automatico");
    return QStringLiteral("escolha salva: entrada=%1 saida=%2 canal=%3")
        .arg(captureId.isEmpty() ? automatic : captureId, renderId.isEmpty() ? automatic : renderId,
             channel < 0 ? automatic : QString::number(channel + 1));
}

void TavrixAudioDeviceManager::applyPersistedSelection(TavrixEngineBridge& bridge) const {
    const TavrixAudioBackendChoice backend = audioBackend();
    // The single saved number becomes two flags: 1 sets the first, 2 sets the last, and 0 or an
    // unknown number leaves both false, which is the shared mode.
    bridge.setAudioBackend(backend.backend == 1, backend.buffer, backend.driver, backend.backend == 2);
    const QString captureId = selectedCaptureId();
    const QString renderId = selectedRenderId();
    const int channel = selectedInputChannel();
    bridge.setPreferredCaptureDeviceId(captureId);
    bridge.setPreferredRenderDeviceId(renderId);
    bridge.setInputChannel(channel);
    // The canonical path has its symbolic links resolved, so the log names the program file that
    // really runs. Qt returns an empty string if that file cannot be found.
    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    TavrixEngineBridge::logNote(QStringLiteral("sistema=%1 app=%2").arg(QSysInfo::prettyProductName(), executable),
                                bridge.library());
    TavrixEngineBridge::logNote(selectionNote(captureId, renderId, channel), bridge.library());
}

TavrixAndroidDeviceIds TavrixAudioDeviceManager::resolveAndroidDeviceIds() const {
    const int savedOutput = selectedAndroidOutputId();
    const int savedInput = selectedAndroidInputId();
    const auto outputs = listAndroidOutputDevices();
    const auto inputs = listAndroidInputDevices();
    // A saved id counts only while a listed device still has it. The -1 of a missing key is turned
    // away before the search, so it can never match a device.
    auto confirmed = [](int saved, const std::vector<TavrixAndroidAudioDevice>& devices) {
        if (saved < 0) return false;
        for (const auto& d : devices) {
            if (d.id == saved) return true;
        }
        return false;
    };
    // The USB ids the channel would give: it never answers here, which reads as 0 and 0.
    const TavrixAndroidDeviceIds usb;
    TavrixAndroidDeviceIds ids;
    ids.inputDeviceId = confirmed(savedInput, inputs) ? savedInput : usb.inputDeviceId;
    ids.outputDeviceId = confirmed(savedOutput, outputs) ? savedOutput : usb.outputDeviceId;
    return ids;
}

std::vector<TavrixAndroidAudioDevice> TavrixAudioDeviceManager::listAndroidInputDevices() const { return {}; }
std::vector<TavrixAndroidAudioDevice> TavrixAudioDeviceManager::listAndroidOutputDevices() const { return {}; }

int TavrixAudioDeviceManager::selectedAndroidInputId() const {
    return static_cast<int>(store_->getInt(key(kTavrixAndroidInputKey)).value_or(-1));
}

int TavrixAudioDeviceManager::selectedAndroidOutputId() const {
    return static_cast<int>(store_->getInt(key(kTavrixAndroidOutputKey)).value_or(-1));
}

}  // namespace tavrix
