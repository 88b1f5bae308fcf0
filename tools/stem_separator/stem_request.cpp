/*
 * Sorts one line into shutdown, request or refusal. The shutdown word is looked for before any
 * JSON parsing, and each failed check returns early with kind still at its default, refused, and a
 * reason set.
 */
#include "stem_request.h"

#include <nlohmann/json.hpp>

namespace tavrix::stems {

namespace {

std::string stemRequestTrimmed(const std::string& line) {
    const char* blanks = " \t\r\n\f\v";
    const size_t first = line.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

}  // namespace

StemRequestLine parseStemRequestLine(const std::string& line) {
    StemRequestLine out;
    if (stemRequestTrimmed(line) == "__shutdown__") {
        out.kind = StemRequestLine::Kind::shutdown;
        return out;
    }
    // With exceptions turned off, bad syntax comes back as a discarded value, so an empty line is
    // refused like any other malformed text.
    const auto request = nlohmann::ordered_json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        out.reason = "pedido invalido: esperado um objeto JSON com \"input\" e \"output_dir\"";
        return out;
    }
    const auto input = request.find("input");
    const auto outputDir = request.find("output_dir");
    // Each end test precedes its type test, since an end iterator must not be dereferenced.
    if (input == request.end() || !input->is_string() || outputDir == request.end() || !outputDir->is_string()) {
        out.reason = "pedido invalido: \"input\" e \"output_dir\" devem ser textos";
        return out;
    }
    out.kind = StemRequestLine::Kind::request;
    out.input = input->get<std::string>();
    out.outputDir = outputDir->get<std::string>();
    return out;
}

}  // namespace tavrix::stems
