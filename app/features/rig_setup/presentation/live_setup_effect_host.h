#pragma once

#include "features/effect_match/domain/effect_match_host.h"

#include <functional>

namespace tavrix {

class TavrixEngineBridge;
class TavrixPresetValues;

// The rig setup editor's side of effect matching: reads the edited record's time effects, plays
// candidates without touching the record, and puts the engine back to what the record says. The
// record and the bridge are asked for at each call, through the editor.
class LiveSetupEffectHost : public EffectMatchHost {
public:
    using ValuesCallback = std::function<TavrixPresetValues&()>;
    using EngineCallback = std::function<TavrixEngineBridge&()>;

    // `changed` runs once after `apply` has written into the record, so the editor repaints.
    LiveSetupEffectHost(ValuesCallback values, EngineCallback engine, std::function<void()> changed = {});

    EffectMatchParams current() override;
    void preview(const EffectMatchParams& params) override;
    std::optional<QString> apply(const EffectMatchParams& params, bool chorus, bool delay, bool reverb) override;
    void restore() override;
    void suspend() override;

    // Shown after effect matching's own confirmation when `apply` switched the Dero 80 off.
    static QString rack80OffNote();

private:
    ValuesCallback values_;
    EngineCallback engine_;
    std::function<void()> changed_;
};

}  // namespace tavrix
