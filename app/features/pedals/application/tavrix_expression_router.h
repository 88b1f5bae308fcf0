#pragma once

#include "features/pedals/domain/tavrix_expression_rig.h"

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace tavrix {

enum class TavrixExpRole { none, wah, volume, morph, param };

// The router's only outputs.
class TavrixExpSink {
public:
    virtual ~TavrixExpSink() = default;
    virtual bool wahOn() const = 0;
    virtual bool hasMorph() const = 0;
    virtual void wahPosition(double x) = 0;
    virtual void volume(double x) = 0;
    virtual void morph(double x) = 0;
    virtual void param(TavrixExpTarget target, double x) = 0;
    virtual void setWahOn(bool on) = 0;
};

// Turns pedal input (MIDI control changes, game-controller readings, the on-screen pedal) into
// wah, volume, morph and parameter changes, with soft takeover, auto-engage and thinning.
// UI thread only.
class TavrixExpressionRouter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit TavrixExpressionRouter(TavrixExpSink& sink, Clock clock = {});

    TavrixExpRig rig;

    const TavrixExpPreset& preset() const { return preset_; }
    bool autoEngage = false;
    const std::array<std::optional<double>, 2>& position() const { return position_; }
    const std::array<std::optional<double>, 2>& raw() const { return raw_; }
    TavrixExpRole role(int pedal) const { return role_[pedal]; }

    void setPreset(const TavrixExpPreset& preset, bool autoEngage);
    bool feedMidi(int status, int controller, int value);
    void feedPad(int pad, const std::vector<double>& axes, int buttons);
    void feedVirtual(double x);
    void tick();
    void toggleWah();
    void onWahStateChanged();
    TavrixExpRole roleOf(int pedal) const;

    // The axis that moved most, by more than 4000, from the baseline; lower index on ties.
    static std::optional<int> movedAxis(const std::vector<double>& baseline, const std::vector<double>& current);

private:
    void route(int i, double x);
    void apply(int i, double x);
    void autoEngageAt(double x);

    TavrixExpSink& sink_;
    Clock clock_;
    TavrixExpPreset preset_ = TavrixExpPreset::defaults();
    std::array<std::optional<double>, 2> position_{};
    std::array<std::optional<double>, 2> raw_{};
    std::array<TavrixExpRole, 2> role_{TavrixExpRole::none, TavrixExpRole::none};
    std::array<bool, 2> engaged_{true, true};
    std::array<double, 2> takeoverFrom_{0, 0};
    std::array<double, 2> lastParam_{-1, -1};  // -1: none sent in the current role
    std::array<double, 2> lastParamPosition_{0, 0};
    std::optional<std::chrono::steady_clock::time_point> restSince_;
    std::map<int, int> lastButtons_;
};

}  // namespace tavrix
