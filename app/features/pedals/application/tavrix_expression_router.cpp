/*
 * Turns pedal readings into calls on the sink. The feed methods match a reading to a pedal and
 * pass its position to route(), which stores it, works out the pedal's current role and lets
 * apply() send it. The stored role is what reveals a change, and a change resets the takeover and
 * thinning state. The auto-off of the wah also depends on time, so tick() has to be called while
 * the pedal stands still.
 */
#include "features/pedals/application/tavrix_expression_router.h"

#include <algorithm>
#include <cmath>

namespace tavrix {
namespace {

constexpr double kTakeover = 0.03;
constexpr double kThinning = 0.002;
// The gap up to kEngageOn from kRestBelow is hysteresis: a pedal resting at 0.05 neither switches
// the wah on nor starts its rest time.
constexpr double kEngageOn = 0.08;
constexpr double kRestBelow = 0.03;
constexpr auto kRestTime = std::chrono::milliseconds(400);
constexpr double kLearnTravel = 4000;
// Thresholds are met by values that equal them in decimal (0.70 - 0.67 is 0.0299999... in binary).
constexpr double kTolerance = 1e-9;

}  // namespace

TavrixExpressionRouter::TavrixExpressionRouter(TavrixExpSink& sink, Clock clock)
    : sink_(sink), clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

// Asks the sink afresh on each call, so the result can differ from role_ until route(),
// setPreset() or onWahStateChanged() stores it.
TavrixExpRole TavrixExpressionRouter::roleOf(int pedal) const {
    switch (preset_.pedals[pedal].target) {
        case TavrixExpTarget::none: return TavrixExpRole::none;
        case TavrixExpTarget::smart:
            if (sink_.wahOn()) return TavrixExpRole::wah;
            return sink_.hasMorph() ? TavrixExpRole::morph : TavrixExpRole::volume;
        case TavrixExpTarget::wahOrVolume: return sink_.wahOn() ? TavrixExpRole::wah : TavrixExpRole::volume;
        case TavrixExpTarget::wah: return TavrixExpRole::wah;
        case TavrixExpTarget::volume: return TavrixExpRole::volume;
        case TavrixExpTarget::morph: return TavrixExpRole::morph;
        default: return TavrixExpRole::param;
    }
}

void TavrixExpressionRouter::route(int i, double x) {
    const auto previous = position_[i];
    position_[i] = x;
    const auto r = roleOf(i);
    if (r != role_[i]) {
        role_[i] = r;
        lastParam_[i] = -1;
        engaged_[i] = true;
        // A pedal that falls back to volume must first travel 0.03 from where it stood, or the
        // volume would jump. With 0.70 as the previous position, 0.72 sends nothing and 0.73 takes
        // over. A pedal assigned to volume outright skips this.
        if (r == TavrixExpRole::volume && preset_.pedals[i].target != TavrixExpTarget::volume && previous) {
            engaged_[i] = false;
            takeoverFrom_[i] = *previous;
        }
    }
    apply(i, x);
}

void TavrixExpressionRouter::apply(int i, double x) {
    const auto& assign = preset_.pedals[i];
    switch (role_[i]) {
        case TavrixExpRole::none: return;
        case TavrixExpRole::wah:
            sink_.wahPosition(x);
            if (assign.target == TavrixExpTarget::wah && autoEngage) autoEngageAt(x);
            return;
        case TavrixExpRole::volume:
            if (!engaged_[i]) {
                if (std::abs(x - takeoverFrom_[i]) < kTakeover - kTolerance) return;
                engaged_[i] = true;
            }
            sink_.volume(x);
            return;
        case TavrixExpRole::morph: sink_.morph(x); return;
        case TavrixExpRole::param: {
            // Thinned by pedal travel, so a narrow min..max range is not thinned more coarsely
            // than a full one (drive 20..80: 0.5 -> 0.503 sends 0.5018, 0.5015 sends nothing).
            const double v = (assign.min + (assign.max - assign.min) * x) / 100;
            // The distance is measured from the last position sent, not the last one read, so slow
            // travel adds up: after 0.500, a reading of 0.501 is dropped and 0.502 goes out. A
            // negative lastParam_ lets the first value of a role through.
            if (lastParam_[i] < 0 || std::abs(x - lastParamPosition_[i]) >= kThinning - kTolerance) {
                lastParam_[i] = v;
                lastParamPosition_[i] = x;
                sink_.param(assign.target, std::clamp(v, 0.0, 1.0));
            }
            return;
        }
    }
}

void TavrixExpressionRouter::autoEngageAt(double x) {
    if (sink_.wahOn()) {
        if (x >= kRestBelow) {
            restSince_.reset();
        } else {
            // Only the first reading below the rest threshold sets the start, so further readings
            // down there don't prolong the wait.
            if (!restSince_) restSince_ = clock_();
            tick();
        }
    } else {
        restSince_.reset();
        if (x > kEngageOn) sink_.setWahOn(true);
    }
}

// Switches the wah off once the pedal has rested for 400 ms. If the wah went off some other way
// meanwhile, the pending rest is just dropped.
void TavrixExpressionRouter::tick() {
    if (!restSince_) return;
    if (sink_.wahOn()) {
        if (clock_() - *restSince_ >= kRestTime) {
            restSince_.reset();
            sink_.setWahOn(false);
        }
    } else {
        restSince_.reset();
    }
}

void TavrixExpressionRouter::toggleWah() {
    restSince_.reset();
    sink_.setWahOn(!sink_.wahOn());
    onWahStateChanged();
}

// Reassigns roles without waiting for a pedal to move. A pedal that becomes wah sends its stored
// position at once, while one that becomes volume stays silent until it has travelled the takeover
// distance. Calling it again changes nothing, as the roles then match.
void TavrixExpressionRouter::onWahStateChanged() {
    for (int i = 0; i < 2; ++i) {
        const auto r = roleOf(i);
        if (r == role_[i]) continue;
        role_[i] = r;
        lastParam_[i] = -1;
        if (r == TavrixExpRole::volume) {
            engaged_[i] = !position_[i].has_value();
            takeoverFrom_[i] = position_[i].value_or(0);
        } else if (r == TavrixExpRole::wah && position_[i]) {
            sink_.wahPosition(*position_[i]);
        }
    }
}

// Positions survive a preset change, so wah, morph, parameter and outright volume pedals are
// applied immediately from where they stand. A volume role reached by fallback waits for takeover
// instead.
void TavrixExpressionRouter::setPreset(const TavrixExpPreset& preset, bool engage) {
    preset_ = preset;
    autoEngage = engage;
    restSince_.reset();
    for (int i = 0; i < 2; ++i) {
        const auto r = roleOf(i);
        role_[i] = r;
        lastParam_[i] = -1;
        const auto p = position_[i];
        if (r != TavrixExpRole::volume || preset_.pedals[i].target == TavrixExpTarget::volume) {
            engaged_[i] = true;
            if (p) {
                if (r == TavrixExpRole::wah) {
                    // Sent directly because apply() could auto-engage, and loading a preset with
                    // the pedal down would then switch the wah on.
                    sink_.wahPosition(*p);
                } else {
                    apply(i, *p);
                }
            }
        } else {
            engaged_[i] = !p.has_value();
            takeoverFrom_[i] = p.value_or(0);
        }
    }
}

bool TavrixExpressionRouter::feedMidi(int status, int c, int value) {
    if ((status & 0xF0) != 0xB0) return false;
    bool handled = false;
    // The low four bits hold the channel from 0, the rig counts from 1, and 0 in the rig accepts
    // any channel: status 0xB2 is channel 3.
    const int channel = (status & 0x0F) + 1;
    for (int i = 0; i < 2; ++i) {
        const auto& s = rig.pedals[i];
        if (s.kind != TavrixExpSourceKind::midiCc || s.cc != c) continue;
        if (s.channel != 0 && s.channel != channel) continue;
        raw_[i] = value;
        route(i, s.normalize(value));
        handled = true;
    }
    if (rig.wahSwitch.kind == TavrixExpSourceKind::midiCc && rig.wahSwitch.cc == c) {
        // Values up to 63 are still reported as handled, but toggle nothing.
        if (value > 63) toggleWah();
        return true;
    }
    return handled;
}

void TavrixExpressionRouter::feedPad(int pad, const std::vector<double>& axes, int buttons) {
    for (int i = 0; i < 2; ++i) {
        const auto& s = rig.pedals[i];
        if (s.kind != TavrixExpSourceKind::gamePad || s.padId != pad) continue;
        if (s.axis < 0 || size_t(s.axis) >= axes.size()) continue;
        const double v = axes[size_t(s.axis)];
        // Drops jitter of up to a thousandth of the raw range. raw_ keeps the last accepted value,
        // so a slow drift still gets through in the end.
        if (raw_[i] && std::abs(v - *raw_[i]) <= std::abs(s.rawMax - s.rawMin) * 0.001) continue;
        raw_[i] = v;
        route(i, s.normalize(v));
    }
    const auto found = lastButtons_.find(pad);
    const int previous = found == lastButtons_.end() ? 0 : found->second;
    lastButtons_[pad] = buttons;
    const auto& sw = rig.wahSwitch;
    if (sw.kind == TavrixExpSourceKind::gamePad && sw.padId == pad && sw.button >= 0 && sw.button <= 63) {
        const unsigned long long bit = 1ULL << sw.button;
        // Going through unsigned int keeps a negative button mask from spreading into bits 32 to
        // 63. Only a bit that goes from 0 to 1 toggles, so holding the button does nothing more.
        const auto now = static_cast<unsigned long long>(static_cast<unsigned int>(buttons));
        const auto before = static_cast<unsigned long long>(static_cast<unsigned int>(previous));
        if ((now & bit) != 0 && (before & bit) == 0) toggleWah();
    }
}

void TavrixExpressionRouter::feedVirtual(double x) { route(0, std::clamp(x, 0.0, 1.0)); }

std::optional<int> TavrixExpressionRouter::movedAxis(const std::vector<double>& baseline, const std::vector<double>& current) {
    std::optional<int> best;
    double bestDelta = kLearnTravel;
    const size_t n = std::min(baseline.size(), current.size());
    for (size_t i = 0; i < n; ++i) {
        const double d = std::abs(current[i] - baseline[i]);
        // The strict comparison keeps the earlier axis: travels of 4000, 5000 and 5000 give index
        // 1.
        if (d > bestDelta) {
            bestDelta = d;
            best = int(i);
        }
    }
    return best;
}

}  // namespace tavrix
