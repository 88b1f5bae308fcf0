#include "features/pedals/application/tavrix_midi_input.h"

#include <QMetaObject>

#include <algorithm>
#include <cstdio>
#include <map>

namespace tavrix {

QString tavrixPortName(const platform::PortName& name) {
    const auto end = std::find(name.begin(), name.end(), u'\0');
    return QString::fromUtf16(name.data(), qsizetype(end - name.begin()));
}

TavrixMidiInput::TavrixMidiInput(std::unique_ptr<platform::MidiInApi> api, std::shared_ptr<TavrixTimers> timers,
                                 LogSink log, QObject* parent)
    : QObject(parent), api_(std::move(api)), timers_(std::move(timers)), log_(std::move(log)) {}

TavrixMidiInput::~TavrixMidiInput() {
    // After close() no callback runs, so nothing posts to this object any more.
    for (const auto& port : open_) closePort(port);
}

void TavrixMidiInput::log(const QString& line) const {
    if (log_) {
        log_(line);
    } else {
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    }
}

void TavrixMidiInput::start() {
    if (started_) return;
    std::string error;
    if (!api_->load(error)) {
        log(QStringLiteral("TAVRIX MIDI: %1 indisponível: %2").arg(QString::fromUtf8(api_->backendName()), QString::fromStdString(error)));
        return;
    }
    // The back end's thread only queues; the UI thread drains the queue in order.
    callback_ = [this](platform::MidiInHandle handle, std::uint32_t msg, std::uintptr_t param1) {
        bool wasEmpty;
        {
            std::lock_guard lock(inboxMutex_);
            wasEmpty = inbox_.empty();
            inbox_.push_back(Raw{handle, msg, param1});
        }
        if (wasEmpty) QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection);
    };
    started_ = true;
    rescan();
    timers_->every(2000, this, [this] { rescan(); });
}

QStringList TavrixMidiInput::listDevices() {
    QStringList names;
    const unsigned count = api_->numDevs();
    for (unsigned id = 0; id < count; ++id) {
        platform::PortName name{};
        if (api_->devCaps(id, name) != 0) {
            names.push_back(QStringLiteral("MIDI %1").arg(id));
        } else {
            names.push_back(tavrixPortName(name));
        }
    }
    return names;
}

void TavrixMidiInput::closePort(const Port& port) {
    api_->stop(port.handle);
    api_->close(port.handle);
}

// Only what changed is touched: ports whose name went away are closed, names not open yet are
// opened, and a port another program holds is retried alone, so the ports that stay open never
// miss a message. Names are matched with their count, so two ports of one name are both held.
void TavrixMidiInput::rescan() {
    if (!started_ || !callback_) return;
    const QStringList names = listDevices();

    std::map<QString, std::vector<unsigned>> listed;
    for (unsigned i = 0; i < unsigned(names.size()); ++i) listed[names[int(i)]].push_back(i);
    std::map<QString, int> openCount;
    for (const auto& port : open_) ++openCount[port.name];

    // Names whose open count no longer matches: closed (all of that name) when the count grew
    // too big, which of two same-named ports went away cannot be told.
    std::vector<QString> toOpen;
    for (const auto& [name, count] : openCount) {
        const auto it = listed.find(name);
        const size_t want = it == listed.end() ? 0 : it->second.size();
        if (size_t(count) != want) {
            for (const auto& port : open_) {
                if (port.name == name) closePort(port);
            }
            // clang 14 cannot capture a structured binding yet.
            const QString& closedName = name;
            std::erase_if(open_, [&closedName](const Port& p) { return p.name == closedName; });
            if (want > 0) toOpen.push_back(name);
        }
    }
    for (const auto& [name, ids] : listed) {
        if (!openCount.contains(name)) toOpen.push_back(name);
    }
    std::vector<unsigned> ids;
    for (const auto& name : toOpen) {
        const auto& listedIds = listed[name];
        ids.insert(ids.end(), listedIds.begin(), listedIds.end());
    }
    std::sort(ids.begin(), ids.end());
    for (unsigned id : ids) {
        platform::MidiInHandle handle = 0;
        const unsigned r = api_->open(handle, id, callback_);
        if (r != 0) {
            log(QStringLiteral("TAVRIX MIDI: não abriu \"%1\" (erro %2 — em uso por outro programa?)").arg(names[int(id)]).arg(r));
            continue;
        }
        api_->start(handle);
        open_.push_back(Port{handle, names[int(id)]});
    }

    // The open ports in port order.
    QStringList devices;
    std::map<QString, int> remaining;
    for (const auto& port : open_) ++remaining[port.name];
    for (const auto& name : names) {
        auto it = remaining.find(name);
        if (it != remaining.end() && it->second > 0) {
            --it->second;
            devices.push_back(name);
        }
    }
    if (devices != devices_) {
        devices_ = devices;
        log(QStringLiteral("TAVRIX MIDI: entradas abertas: [%1]").arg(devices_.join(QStringLiteral(", "))));
        emit devicesChanged();
    }
}

void TavrixMidiInput::drain() {
    std::deque<Raw> batch;
    {
        std::lock_guard lock(inboxMutex_);
        batch.swap(inbox_);
    }
    for (const auto& raw : batch) onMidi(raw);
}

void TavrixMidiInput::onMidi(const Raw& raw) {
    if (raw.msg != platform::kMimData) return;
    const int status = int(raw.param1 & 0xFF);
    if (status < 0x80 || status > 0xEF) return;
    const TavrixMidiMessage message{status, int((raw.param1 >> 8) & 0x7F), int((raw.param1 >> 16) & 0x7F)};
    lastMessage_ = message;
    emit lastMessageChanged();
    emit this->message(message);
}

}  // namespace tavrix
