#pragma once
// The stand-in's audio client over one simulated endpoint, with its capture, render and clock services.

#include "platform/simulated/sim_state.h"

#include <memory>

namespace winsim {

// A new client of `e` with one reference, as IMMDevice::Activate hands it out.
IAudioClient* newAudioClient(std::shared_ptr<Sim::State> s, std::shared_ptr<Endpoint> e);

}  // namespace winsim
