#pragma once

#include "features/songs/infrastructure/source_separation_engine.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace tavrix {

// Test seams of the bridge.
struct SpleeterBridgeSeams {
    // The separation program; default tavrix_stem_separator in AppFolders::executableFolder().
    std::function<QString()> programPath;
    std::chrono::milliseconds readyTimeout{180000};
    std::chrono::milliseconds answerTimeout{180000};
    // Where the program's noise and standard error lines go; default the app's standard error.
    std::function<void(const QString&)> logLine;
    // Told at each start of the program, before it runs: a program killed at a time-out may not
    // have run far enough to say so itself.
    std::function<void()> programStarting;
};

// Runs the stem separation program as one child process, started at the first separation that
// needs it and kept running, and speaks its JSON-lines protocol: requests {"input", "output_dir"}
// on its standard input, "READY" and then one answer per request, in order, on its standard
// output. The program is found only beside the app's executable, never through the working
// folder, and is started without a shell. Everything runs on the UI thread.
class SpleeterBridgeSeparationEngine : public SourceSeparationEngine {
public:
    explicit SpleeterBridgeSeparationEngine(SpleeterBridgeSeams seams = {});
    ~SpleeterBridgeSeparationEngine() override;  // kills a running program
    SpleeterBridgeSeparationEngine(const SpleeterBridgeSeparationEngine&) = delete;
    SpleeterBridgeSeparationEngine& operator=(const SpleeterBridgeSeparationEngine&) = delete;

    // True when the program exists and is executable, looked at again at every call.
    void isAvailable(std::function<void(bool)> reply) override;
    // One request; a failed first attempt disposes of the program and tries once more.
    void separate(const QString& inputPath, const QString& outputDir, SongReply<SeparationResult> reply) override;

    // Fails the waiting requests, sends "__shutdown__" and kills the program at once.
    void dispose();
    // At app exit: "__shutdown__", then a kill when the program is still running after `graceMs`.
    // The waiting requests get no answer. Blocks for at most about `graceMs`.
    void shutdown(int graceMs = 2000);

    bool serverRunning() const { return server_ != nullptr; }
    QString programPath() const;

private:
    struct Server;
    struct Waiter;
    using Done = std::function<void(std::exception_ptr)>;

    void ensureServerRunning(Done done);
    void startServer(Done done);
    void finishStart(std::exception_ptr error, Done done);
    void sendRequest(const QByteArray& line, SongReply<QString> reply);
    void readOutput(const std::shared_ptr<Server>& server, bool atEnd);
    void readErrors(const std::shared_ptr<Server>& server, bool atEnd);
    void outputLine(const std::shared_ptr<Server>& server, const QString& line);
    void serverExited(const std::shared_ptr<Server>& server);
    void failPending(const QString& message);
    void complete(const std::shared_ptr<Waiter>& waiter, SongResult<QString> result);
    // Runs `work` from the event loop, never inside a caller or a process's signal.
    void later(std::function<void()> work);
    void log(const QString& line) const;

    SpleeterBridgeSeams seams_;
    std::unique_ptr<QObject> context_;
    std::shared_ptr<Server> server_;
    bool starting_ = false;
    std::vector<std::function<void()>> startWaiters_;  // callers waiting for a start under way
    std::deque<std::shared_ptr<Waiter>> pending_;
};

}  // namespace tavrix
