#pragma once

#include "core/platform/midi_in_api.h"
#include "core/timing/tavrix_timers.h"

#include <QObject>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tavrix {

// One channel voice message from any input port.
struct TavrixMidiMessage {
    int status = 0;  // 0x80..0xEF
    int data1 = 0;
    int data2 = 0;
    bool operator==(const TavrixMidiMessage&) const = default;
};

// Every MIDI input port of the machine, opened at once and kept open; ports that come and go are
// picked up by a rescan every 2 s. Accepted messages reach the UI thread in arrival order.
// UI thread only, apart from the back end's callback.
class TavrixMidiInput : public QObject {
    Q_OBJECT
public:
    using LogSink = std::function<void(const QString&)>;

    TavrixMidiInput(std::unique_ptr<platform::MidiInApi> api, std::shared_ptr<TavrixTimers> timers, LogSink log = {},
                    QObject* parent = nullptr);
    ~TavrixMidiInput() override;  // closes every open port

    // Idempotent once it succeeded; a missing back end logs one line and a later call tries again.
    void start();
    bool isStarted() const { return started_; }
    // Names of the open ports, in port order.
    const QStringList& devices() const { return devices_; }
    const std::optional<TavrixMidiMessage>& lastMessage() const { return lastMessage_; }

signals:
    void devicesChanged();
    void lastMessageChanged();
    // Every accepted message, after lastMessage has been set.
    void message(const tavrix::TavrixMidiMessage& message);

private:
    struct Port {
        platform::MidiInHandle handle;
        QString name;
    };
    struct Raw {
        platform::MidiInHandle handle;
        std::uint32_t msg;
        std::uintptr_t param1;
    };
    void rescan();
    QStringList listDevices();
    void closePort(const Port& port);
    void onMidi(const Raw& raw);
    void drain();
    void log(const QString& line) const;

    std::unique_ptr<platform::MidiInApi> api_;
    std::shared_ptr<TavrixTimers> timers_;
    LogSink log_;
    platform::MidiInCallback callback_;
    bool started_ = false;
    std::vector<Port> open_;
    QStringList devices_;
    std::optional<TavrixMidiMessage> lastMessage_;

    std::mutex inboxMutex_;
    std::deque<Raw> inbox_;
};

// "MIDI <id>" for an unreadable name; otherwise the name up to its first zero unit.
QString tavrixPortName(const platform::PortName& name);

}  // namespace tavrix
