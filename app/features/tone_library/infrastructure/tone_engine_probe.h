#pragma once

#include "features/tone_library/domain/tone_probe_evaluation.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tavrix {

// Finds and runs the tone probe program, which loads a model with the engine's loader in a
// process of its own (a crash there cannot take the app down) and answers one JSON line.
class ToneEngineProbe {
public:
    static constexpr int kDefaultTimeoutMs = 60000;
    static constexpr int kAfterKillMs = 5000;

    explicit ToneEngineProbe(QString executable, int timeoutMs = kDefaultTimeoutMs)
        : executable_(std::move(executable)), timeoutMs_(timeoutMs) {}

    // TAVRIX_TONE_PROBE when set, then "tavrix_tone_probe" beside the running executable; the
    // first that is a file. Never the working folder: whoever controls it would choose what runs.
    static std::optional<QString> locate();

    // Runs the program on one model: argument list, no shell, input closed at once. One run at a
    // time per process, so that parallel runs cannot inflate each other's CPU figure; further
    // callers wait their turn. Blocks. [worker thread]
    ToneProbeRun run(const QString& modelPath) const;

    // The answer in the program's output: the last line that, trimmed, begins with "{", parsed
    // as a JSON object. Invalid UTF-8 is replaced, never fatal: a stray byte in a log line
    // (a path echoed, say) must not cost the answer.
    static std::optional<nlohmann::ordered_json> answerIn(const QByteArray& output);

    const QString& executable() const { return executable_; }
    int timeoutMs() const { return timeoutMs_; }

private:
    QString executable_;
    int timeoutMs_;
};

}  // namespace tavrix
