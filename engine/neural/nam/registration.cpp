#include "neural/nam/registration.h"

#include "neural/nam/activations.h"

namespace nam {

void registerModelCore() { activations::registerActivations(); }

}  // namespace nam
