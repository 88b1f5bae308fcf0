/*
 * Two timers drive this code once start() has loaded the backend: a slow one tries the ids not yet
 * known, a fast one reads the known ones. Both go through read(), which emits a reading on change,
 * and hand an altered pad list to publish(), which signals only real differences.
 */
#include "features/pedals/application/tavrix_game_pedal_input.h"

#include <algorithm>
#include <cstdio>

namespace tavrix {

TavrixGamePedalInput::TavrixGamePedalInput(std::unique_ptr<platform::GameControllerApi> api,
                                           std::shared_ptr<TavrixTimers> timers, LogSink log, QObject* parent)
    : QObject(parent), api_(std::move(api)), timers_(std::move(timers)), log_(std::move(log)) {}

void TavrixGamePedalInput::log(const QString& line) const {
    if (log_) {
        log_(line);
    } else {
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    }
}

void TavrixGamePedalInput::start() {
    if (started_) return;
    std::string error;
    // A failed load leaves started_ false, so start() can be tried again later.
    if (!api_->load(error)) {
        log(QStringLiteral("TAVRIX PEDAL USB: %1 indisponível: %2").arg(QString::fromUtf8(api_->backendName()), QString::fromStdString(error)));
        return;
    }
    info_ = {};
    // Must be set before the first rescan(), which returns at once otherwise.
    started_ = true;
    rescan();
    timers_->every(2000, this, [this] { rescan(); });
    timers_->every(10, this, [this] { pollConnected(); });
}

// The result says whether the controller answered, not whether anything moved. The first answer of
// an id counts as a change. Since the last values outlive a disconnect, a controller that returns
// unchanged emits nothing.
bool TavrixGamePedalInput::read(int id) {
    if (api_->getPosEx(unsigned(id), info_) != 0) return false;
    const int buttons = int(info_.buttons);
    const auto last = lastAxes_.find(id);
    bool changed = last == lastAxes_.end() || lastButtons_[id] != buttons;
    if (!changed) {
        for (size_t i = 0; i < info_.axes.size(); ++i) {
            if (last->second[i] != double(info_.axes[i])) {
                changed = true;
                break;
            }
        }
    }
    if (!changed) return true;  // nothing allocated for a still controller
    std::vector<double> axes(info_.axes.begin(), info_.axes.end());
    lastAxes_[id] = axes;
    lastButtons_[id] = buttons;
    emit reading(TavrixGamePadReading{id, std::move(axes), buttons});
    return true;
}

QString TavrixGamePedalInput::name(int id) {
    platform::ControllerName caps{};
    const QString fallback = QStringLiteral("Controle USB %1").arg(id + 1);
    if (api_->getDevCaps(unsigned(id), caps) != 0) return fallback;
    // Without a terminator the search ends at the array's end, so the text never runs past it.
    const auto end = std::find(caps.begin(), caps.end(), u'\0');
    const QString text = QString::fromUtf16(caps.data(), qsizetype(end - caps.begin())).trimmed();
    return text.isEmpty() ? fallback : text;
}

void TavrixGamePedalInput::publish(std::map<int, QString> pads) {
    if (pads == pads_) return;
    pads_ = std::move(pads);
    emit padsChanged();
}

void TavrixGamePedalInput::rescan() {
    if (!started_) return;
    auto copy = pads_;
    for (int id = 0; id < 16; ++id) {
        if (copy.contains(id)) continue;
        // A new controller's first reading is emitted here, before padsChanged announces it.
        if (read(id)) copy[id] = name(id);
    }
    publish(std::move(copy));
}

void TavrixGamePedalInput::pollConnected() {
    if (!started_) return;
    std::vector<int> failed;
    for (const auto& [id, name] : pads_) {
        if (!read(id)) failed.push_back(id);
    }
    if (failed.empty()) return;
    // Failed ids are removed from a copy, so publish() can still compare the new list with the old
    // one.
    auto copy = pads_;
    for (int id : failed) copy.erase(id);
    publish(std::move(copy));
}

}  // namespace tavrix
