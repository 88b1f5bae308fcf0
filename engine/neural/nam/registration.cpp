/*
 * Binds three architecture names, matched exactly against a model file's "architecture" value, to
 * their config parsers; it must run before createDspFromData, which otherwise finds no parser.
 */
#include "neural/nam/registration.h"

#include "neural/nam/activations.h"
#include "neural/nam/container.h"
#include "neural/nam/lstm.h"
#include "neural/nam/model_file.h"
#include "neural/nam/wavenet_config.h"

namespace nam {

void registerModelCore() {
    activations::registerActivations();
    ConfigParserRegistry& parsers = ConfigParserRegistry::instance();
    parsers.registerParser("LSTM", lstm::parseConfig);
    parsers.registerParser("SlimmableContainer", container::parseConfig);
    parsers.registerParser("WaveNet", wavenet::parseConfig);
}

}  // namespace nam
