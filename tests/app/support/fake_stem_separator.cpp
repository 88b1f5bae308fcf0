// A stand-in for the stem separation program with scripted behaviour, for the bridge's protocol
// tests. TAVRIX_FAKE_STEM_MODE picks it:
//   normal           a stray answer and noise before "  READY  " (CRLF) and blank lines; each
//                    request answers ok, sample_rate the trailing digits of the input (else 44100),
//                    after a noise line on standard output and a line on standard error
//   crash_once       the first program started exits with status 3 on its first request; later
//                    ones behave as normal
//   crash_then_fail  the same, but later ones answer {"ok":false,"error":"segunda"}
//   crash_always     every program exits with status 3 on its first request
//   silent           never says READY
//   die_at_start     exits with status 4 before saying READY
//   mute             says READY, never answers
//   fixed            answers every request with TAVRIX_FAKE_STEM_ANSWER
// Every start, received line and shutdown is appended to the file TAVRIX_FAKE_STEM_LOG, and
// "early request" when a request was already waiting before READY was said (looked at after a
// pause of 200 ms).
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void logLine(const std::string& line) {
    const std::string path = environment("TAVRIX_FAKE_STEM_LOG");
    if (path.empty()) return;
    std::ofstream(path, std::ios::app) << line << "\n";
}

int startsSoFar() {
    std::ifstream log(environment("TAVRIX_FAKE_STEM_LOG"));
    int starts = 0;
    for (std::string line; std::getline(log, line);)
        if (line.rfind("start", 0) == 0) ++starts;
    return starts;
}

void say(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

std::string sampleRateOf(const std::string& request) {
    // The input is the first value of the request: its trailing digits, before the closing quote.
    const size_t end = request.find("\",\"output_dir\"");
    if (end == std::string::npos) return "44100";
    size_t start = end;
    while (start > 0 && request[start - 1] >= '0' && request[start - 1] <= '9') --start;
    return start == end ? "44100" : request.substr(start, end - start);
}

}  // namespace

int main() {
    const std::string mode = environment("TAVRIX_FAKE_STEM_MODE");
    const int earlierStarts = startsSoFar();
    logLine("start " + std::to_string(getpid()));
    if (mode == "die_at_start") return 4;
    if (mode != "silent") {
        usleep(200000);
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, 0) > 0 && (input.revents & POLLIN)) logLine("early request");
    }
    if (mode != "silent") say("{\"ok\":false,\"error\":\"stray\"}\nloading the model\n\n   \n  READY  \r\n\r");
    std::string line;
    while (std::getline(std::cin, line)) {
        logLine("line " + line);
        if (line == "__shutdown__") {
            logLine("shutdown");
            return 0;
        }
        if (mode == "silent" || mode == "mute") continue;
        const bool firstProgram = earlierStarts == 0;
        if ((mode == "crash_once" || mode == "crash_then_fail") && firstProgram) return 3;
        if (mode == "crash_always") return 3;
        if (mode == "crash_then_fail") {
            say("{\"ok\":false,\"error\":\"segunda\"}\n");
        } else if (mode == "fixed") {
            say(environment("TAVRIX_FAKE_STEM_ANSWER") + "\n");
        } else {
            std::fprintf(stderr, "separating\n");
            say("working on it\r\n{\"ok\":true,\"sample_rate\":" + sampleRateOf(line) + ",\"duration_seconds\":2.5}\n");
        }
    }
    logLine("end of input");
    return 0;
}
