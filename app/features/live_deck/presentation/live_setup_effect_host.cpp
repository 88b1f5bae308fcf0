/*
 * Keeps the two callbacks it is built with and answers each host call neutrally: `current()` gives
 * default parameters, `apply()` returns nullopt at once, and the others change nothing.
 */
#include "features/live_deck/presentation/live_setup_effect_host.h"

namespace tavrix {

LiveSetupEffectHost::LiveSetupEffectHost(ValuesCallback values, EngineCallback engine)
    : values_(std::move(values)), engine_(std::move(engine)) {}

EffectMatchParams LiveSetupEffectHost::current() { return {}; }
void LiveSetupEffectHost::preview(const EffectMatchParams&) {}
std::optional<QString> LiveSetupEffectHost::apply(const EffectMatchParams&, bool, bool, bool) { return std::nullopt; }
void LiveSetupEffectHost::restore() {}
void LiveSetupEffectHost::suspend() {}

}  // namespace tavrix
