/*
 * Prefixes each pack line and hands it to one process-wide sink, or to stderr while that sink is
 * empty.
 */
#include "features/tone_pack/application/tavrix_pack_log.h"

#include <cstdio>
#include <utility>

namespace tavrix {

namespace {

// The function-local static is built on first use, so no initialisation order matters.
std::function<void(const std::string&)>& packLogSink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

}  // namespace

void tavrixPackLog(const std::string& text) {
    const std::string line = "TAVRIX PACKS: " + text;
    if (packLogSink()) {
        packLogSink()(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

void tavrixPackSetLogSink(std::function<void(const std::string& line)> sink) { packLogSink() = std::move(sink); }

}  // namespace tavrix
