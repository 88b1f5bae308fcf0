// tavrix_stem_separator: the app's stem separation server, started with no arguments beside
// tavrix_fretdeck and kept running while the app runs.
//   standard output: "READY" once it takes requests (at once: there is no model to load), then one
//                    answer line per request, in order, and nothing else
//   standard input:  one request per line, {"input": music file, "output_dir": folder};
//                    "__shutdown__" or the end of input ends it with status 0
// Success answers {"ok":true,"sample_rate":…,"duration_seconds":…,"guitar_stem_is_approximation":true,
// "model":…} once guitar_proxy.wav, rest.wav and manifest.json are in the folder (see stem_split.cpp
// for how the guitar proxy is made). Any failure answers {"ok":false,"error":reason}, writes
// nothing and the program goes on serving. Logs go to standard error.
#include "stem_request.h"
#include "stem_split.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string failureAnswer(const std::string& reason) {
    Json answer;
    answer["ok"] = false;
    answer["error"] = reason;
    return compact(answer);
}

std::string answerTo(const tavrix::stems::StemRequestLine& request) {
    if (request.kind != tavrix::stems::StemRequestLine::Kind::request) return failureAnswer(request.reason);
    try {
        const auto result = tavrix::stems::splitStems(request.input, request.outputDir);
        std::fprintf(stderr, "separado: %s (%lld quadros a %d Hz)\n", request.input.c_str(),
                     static_cast<long long>(result.frames), result.sampleRate);
        Json answer;
        answer["ok"] = true;
        answer["sample_rate"] = result.sampleRate;
        answer["duration_seconds"] = result.durationSeconds;
        answer["guitar_stem_is_approximation"] = true;
        answer["model"] = tavrix::stems::kStemModelName;
        return compact(answer);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "falha: %s\n", e.what());
        return failureAnswer(e.what());
    }
}

void say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main() {
    say("READY");
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto request = tavrix::stems::parseStemRequestLine(line);
        if (request.kind == tavrix::stems::StemRequestLine::Kind::shutdown) break;
        say(answerTo(request));
    }
    return 0;
}
