/*
 * Runs a separator program as a long-lived child process and sends it one JSON line per separation
 * over standard input. `separate` goes through `sendRequest`, which makes sure a server is
 * running, queues a waiter in `pending_` and writes the line. Lines coming back on standard output
 * go through `outputLine`, which ends the start on READY and hands each JSON line to the oldest
 * waiter. Answers, time-outs and exits meet in `complete`, which queues the reply on `context_`. A
 * request that ends without an answer is sent once more, to a new process. The state has no lock,
 * so everything must run on one thread.
 */
#include "features/songs/infrastructure/spleeter_bridge_separation_engine.h"

#include "core/json/tavrix_json_reading.h"
#include "core/paths/app_folders.h"
#include "features/songs/domain/separation_errors.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <cstdio>

namespace tavrix {
namespace {

using Json = nlohmann::ordered_json;

const QString kNoProgram = QStringLiteral(
    "SpleeterBridgeSeparationEngine indisponivel: venv/script nao encontrados. Use NullSeparationEngine como fallback.");
const QString kNotReady =
    QStringLiteral("Servidor Spleeter nao ficou pronto a tempo (carregamento do modelo TensorFlow/Spleeter).");
// For a start that succeeded but whose server was gone again before the request could be written.
const QString kNoServer = QStringLiteral("Servidor Spleeter indisponivel apos tentativa de inicializacao.");
const QString kAnswerTimeout = QStringLiteral("Timeout aguardando resposta do servidor Spleeter.");
const QString kExited = QStringLiteral("Servidor Spleeter encerrou inesperadamente.");
const QString kDisposed = QStringLiteral("Servidor Spleeter reiniciado antes de responder.");

std::exception_ptr separationError(const QString& message) {
    return std::make_exception_ptr(SeparationException(message));
}

// Splits the complete lines off `buffer` at LF, CRLF or CR, decoded as UTF-8 (invalid sequences
// become replacement characters). A CR at the very end waits for the next read, which may bring
// its LF, unless the stream has ended.
std::vector<QString> takeLines(QByteArray& buffer, bool atEnd) {
    std::vector<QString> lines;
    qsizetype start = 0;
    // With "A\r\nB\r" and `atEnd` false, the CR at 1 and LF at 2 end "A" and `start` becomes 3.
    // The CR at 4 is the last byte, so the loop stops there and "B\r" stays in the buffer for the
    // next read.
    for (qsizetype i = 0; i < buffer.size(); ++i) {
        const char c = buffer[i];
        if (c != '\n' && c != '\r') continue;
        qsizetype next = i + 1;
        if (c == '\r') {
            if (next == buffer.size() && !atEnd) break;
            if (next < buffer.size() && buffer[next] == '\n') ++next;
        }
        lines.push_back(QString::fromUtf8(buffer.constData() + start, i - start));
        start = next;
        // The loop's own `++i` then lands on `next`, so the LF of a CRLF is not taken for an empty
        // line.
        i = next - 1;
    }
    // A last line without a line end is only complete once the stream has ended.
    if (atEnd && start < buffer.size()) {
        lines.push_back(QString::fromUtf8(buffer.constData() + start, buffer.size() - start));
        start = buffer.size();
    }
    buffer.remove(0, start);
    return lines;
}

// Turns one answer line into a result, or throws: a JSON error for a malformed line,
// `TavrixJsonTypeError` for a missing field, `SeparationException` when the server reports a
// failure. The caller in `separate` turns whatever is thrown into a failed reply.
SeparationResult parseAnswer(const QString& line, const QString& outputDir) {
    const Json answer = Json::parse(line.toStdString());
    if (!answer.is_object()) throw TavrixJsonTypeError("a resposta do servidor nao e um objeto JSON");
    if (json_read::isTrue(answer, "ok")) {
        const auto sampleRate = json_read::integer(answer, "sample_rate");
        if (!sampleRate) throw TavrixJsonTypeError("sample_rate ausente na resposta do servidor");
        const auto duration = json_read::number(answer, "duration_seconds");
        if (!duration) throw TavrixJsonTypeError("duration_seconds ausente na resposta do servidor");
        const auto approximation = json_read::boolean(answer, "guitar_stem_is_approximation");
        json_read::text(answer, "model");
        SeparationResult result;
        // The paths are built from the folder that was asked for, not read from the answer.
        result.guitarProxyStemPath = separationOutputPath(outputDir, kGuitarProxyStemName);
        result.restStemPath = separationOutputPath(outputDir, kRestStemName);
        result.sampleRate = *sampleRate;
        result.durationSeconds = *duration;
        // An answer that does not say counts as an approximation.
        result.guitarStemIsApproximation = approximation.value_or(true);
        return result;
    }
    const auto error = answer.find("error");
    // A missing or null error reads "null", a string is used as it stands, and another value is
    // written as compact JSON: {"code": 3} becomes {"code":3}.
    std::string text = "null";
    if (error != answer.end() && !error->is_null())
        text = error->is_string() ? error->get<std::string>()
                                  : error->dump(-1, ' ', false, Json::error_handler_t::replace);
    throw SeparationException(QStringLiteral("Spleeter bridge (servidor) falhou: ") + QString::fromStdString(text));
}

}  // namespace

// One run of the program, with its unread output. `server_` holds the current one, while signal
// and timer callbacks hold weak pointers, so a late callback for a replaced run finds nothing or
// touches only that run.
struct SpleeterBridgeSeparationEngine::Server {
    std::unique_ptr<QProcess> process;
    QByteArray output;
    QByteArray errors;
    // Set by the first READY line. A second one is logged as noise.
    bool ready = false;
    // Both `finished` and a failed start lead to `serverExited`; this lets only the first through.
    bool exited = false;
    Done readyWait;  // set while the start waits for READY

    ~Server() {
        if (!process) return;
        // Disconnected before the kill, so that the exit waited for below calls no handler while
        // the object is being destroyed.
        process->disconnect();
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
};

// One request written to the server and not yet answered. `done` makes sure that its reply is
// given once, whether the answer, the time-out or the exit comes first.
struct SpleeterBridgeSeparationEngine::Waiter {
    SongReply<QString> reply;
    bool done = false;
};

SpleeterBridgeSeparationEngine::SpleeterBridgeSeparationEngine(SpleeterBridgeSeams seams)
    : seams_(std::move(seams)), context_(std::make_unique<QObject>()) {}

SpleeterBridgeSeparationEngine::~SpleeterBridgeSeparationEngine() {
    // No answer, timer or process signal reaches this object any more.
    context_.reset();
    // The destructor of `Server` kills a program that still runs and blocks for up to two seconds
    // until it has ended.
    server_.reset();
}

QString SpleeterBridgeSeparationEngine::programPath() const {
    if (seams_.programPath) return seams_.programPath();
    return AppFolders::executableFolder() + QStringLiteral("/tavrix_stem_separator");
}

// Replies before it returns, and looks only at the file: the program is not started.
void SpleeterBridgeSeparationEngine::isAvailable(std::function<void(bool)> reply) {
    const QFileInfo program(programPath());
    reply(program.isFile() && program.isExecutable());
}

// Runs `work` from the event loop rather than inside the caller, so a reply may start a new
// request or dispose of the server without disturbing the code that reported it. Work still queued
// when `context_` is destroyed is dropped.
void SpleeterBridgeSeparationEngine::later(std::function<void()> work) {
    QMetaObject::invokeMethod(context_.get(), std::move(work), Qt::QueuedConnection);
}

void SpleeterBridgeSeparationEngine::log(const QString& line) const {
    if (seams_.logLine) {
        seams_.logLine(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

void SpleeterBridgeSeparationEngine::separate(const QString& inputPath, const QString& outputDir,
                                              SongReply<SeparationResult> reply) {
    if (!QDir().mkpath(outputDir)) {
        // This reply comes before `separate` returns, unlike the others, which come through the
        // event loop.
        reply(SongResult<SeparationResult>::failure(std::make_exception_ptr(
            SeparationFileError(QStringLiteral("nao foi possivel criar a pasta %1").arg(outputDir)))));
        return;
    }
    Json request;
    request["input"] = inputPath.toStdString();
    request["output_dir"] = outputDir.toStdString();
    // Without indentation the JSON stays on one line, and line breaks inside a path are escaped,
    // so a request is exactly one line of the protocol. Invalid UTF-8 is replaced rather than
    // thrown on.
    const QByteArray line = QByteArray::fromStdString(request.dump(-1, ' ', false, Json::error_handler_t::replace));
    auto finish = [outputDir, reply](const SongResult<QString>& answer) {
        if (!answer.ok()) {
            reply(SongResult<SeparationResult>::failure(answer.error()));
            return;
        }
        try {
            reply(SongResult<SeparationResult>::success(parseAnswer(answer.value(), outputDir)));
        } catch (...) {
            reply(SongResult<SeparationResult>::failure(std::current_exception()));
        }
    };
    // `ok` here means only that an answer line came. One that reports a failure goes to `finish`
    // and is not retried; a failed start, a time-out or an exit is, once, and the second outcome
    // is final.
    sendRequest(line, [this, line, finish](SongResult<QString> first) {
        if (first.ok()) {
            finish(first);
            return;
        }
        // Without this a server that hangs would still be in `server_`, and the second attempt
        // would be written to it again.
        dispose();
        sendRequest(line, finish);
    });
}

void SpleeterBridgeSeparationEngine::ensureServerRunning(Done done) {
    // A caller that arrives while a start is under way waits for it rather than starting another
    // program, and then looks again.
    if (starting_) {
        startWaiters_.push_back([this, done] { ensureServerRunning(done); });
        return;
    }
    // Must follow the check of `starting_`: `startServer` records `server_` before READY has come,
    // so the pointer alone does not show that a start is over.
    if (server_) {
        done(nullptr);
        return;
    }
    startServer(std::move(done));
}

// Each path out of a start goes through `finishStart`, which clears `starting_`; a path that
// missed it would leave later callers waiting for good.
void SpleeterBridgeSeparationEngine::startServer(Done done) {
    starting_ = true;
    const QString program = programPath();
    const QFileInfo info(program);
    if (!info.isFile() || !info.isExecutable()) {
        finishStart(separationError(kNoProgram), std::move(done));
        return;
    }
    auto server = std::make_shared<Server>();
    server->process = std::make_unique<QProcess>();
    QProcess* process = server->process.get();
    process->setProgram(program);
    process->setArguments({});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Keeps Python from holding back its output in a buffer, so that READY and the answers arrive
    // as they are printed.
    environment.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(QDir::currentPath());

    const std::weak_ptr<Server> weak = server;
    QObject* context = context_.get();
    QObject::connect(process, &QProcess::readyReadStandardOutput, context, [this, weak] {
        if (auto s = weak.lock()) readOutput(s, false);
    });
    QObject::connect(process, &QProcess::readyReadStandardError, context, [this, weak] {
        if (auto s = weak.lock()) readErrors(s, false);
    });
    // The exit watcher is bound to this process: the exit of one that has been replaced changes
    // nothing.
    QObject::connect(process, &QProcess::finished, context, [this, weak] {
        if (auto s = weak.lock()) serverExited(s);
    });
    QObject::connect(process, &QProcess::errorOccurred, context, [this, weak](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        if (auto s = weak.lock()) serverExited(s);
    });

    // `server_` and `readyWait` are set before `start`, since a program that cannot be started may
    // be reported at once and `serverExited` needs both.
    server_ = server;
    server->readyWait = [this, done = std::move(done)](std::exception_ptr error) { finishStart(error, done); };
    QTimer::singleShot(seams_.readyTimeout, context, [weak] {
        const auto s = weak.lock();
        // An empty `readyWait` means that the start has already ended, by READY, an exit or a
        // disposal.
        if (!s || !s->readyWait) return;
        // The program stays recorded and running; the retry of the separation disposes of it.
        auto wait = std::move(s->readyWait);
        // A moved-from `std::function` is not certain to be empty, and the checks elsewhere take a
        // set `readyWait` for a start still waiting.
        s->readyWait = nullptr;
        wait(separationError(kNotReady));
    });
    if (seams_.programStarting) seams_.programStarting();
    process->start(QIODevice::ReadWrite);
}

void SpleeterBridgeSeparationEngine::finishStart(std::exception_ptr error, Done done) {
    starting_ = false;
    // Queued ahead of the waiters, so the caller that began the start writes its request first.
    // After a failed start the first waiter finds no server and starts one itself.
    later([done = std::move(done), error] { done(error); });
    auto waiters = std::move(startWaiters_);
    startWaiters_.clear();
    for (auto& waiter : waiters) later(std::move(waiter));
}

void SpleeterBridgeSeparationEngine::sendRequest(const QByteArray& line, SongReply<QString> reply) {
    ensureServerRunning([this, line, reply](std::exception_ptr error) {
        if (error) {
            reply(SongResult<QString>::failure(error));
            return;
        }
        // `done` came through the event loop, so the program may have exited or been disposed of
        // since its READY.
        if (!server_) {
            reply(SongResult<QString>::failure(separationError(kNoServer)));
            return;
        }
        auto waiter = std::make_shared<Waiter>();
        waiter->reply = reply;
        // Answers carry no id and are matched by order alone, so waiters must be queued in the
        // order their lines are written.
        pending_.push_back(waiter);
        const std::weak_ptr<Waiter> weak = waiter;
        // The time starts when the request is written: the start of the program does not count,
        // but time spent behind earlier requests does.
        QTimer::singleShot(seams_.answerTimeout, context_.get(), [this, weak] {
            const auto w = weak.lock();
            if (!w || w->done) return;
            std::erase(pending_, w);
            complete(w, SongResult<QString>::failure(separationError(kAnswerTimeout)));
        });
        server_->process->write(line + '\n');
    });
}

void SpleeterBridgeSeparationEngine::readOutput(const std::shared_ptr<Server>& server, bool atEnd) {
    if (server->process) server->output += server->process->readAllStandardOutput();
    for (const QString& line : takeLines(server->output, atEnd)) outputLine(server, line.trimmed());
}

void SpleeterBridgeSeparationEngine::readErrors(const std::shared_ptr<Server>& server, bool atEnd) {
    if (server->process) server->errors += server->process->readAllStandardError();
    for (const QString& line : takeLines(server->errors, atEnd)) log(QStringLiteral("[spleeter_bridge/server.py] ") + line);
}

void SpleeterBridgeSeparationEngine::outputLine(const std::shared_ptr<Server>& server, const QString& line) {
    if (line.isEmpty()) return;
    if (!server->ready && line == QLatin1String("READY")) {
        server->ready = true;
        if (server->readyWait) {
            auto wait = std::move(server->readyWait);
            server->readyWait = nullptr;
            wait(nullptr);
        }
        return;
    }
    if (line.startsWith(QLatin1Char('{'))) {
        // The oldest waiting request takes it; with none waiting it is dropped.
        if (pending_.empty()) return;
        const auto waiter = pending_.front();
        pending_.pop_front();
        complete(waiter, SongResult<QString>::success(line));
        return;
    }
    log(QStringLiteral("[spleeter_bridge/server.py stdout noise] ") + line);
}

void SpleeterBridgeSeparationEngine::serverExited(const std::shared_ptr<Server>& server) {
    if (server->exited) return;
    server->exited = true;
    // The rest of the output is read before the pending requests fail, so an answer printed just
    // before the exit still reaches its waiter.
    readOutput(server, true);
    readErrors(server, true);
    // Only the current server's exit fails the pending requests; they do not belong to one that
    // was replaced.
    if (server == server_) {
        server_.reset();
        failPending(kExited);
    }
    // A program that ends before READY ends its start too, rather than leaving it to the time-out.
    if (server->readyWait) {
        auto wait = std::move(server->readyWait);
        server->readyWait = nullptr;
        wait(separationError(kExited));
    }
    // Inside the process's own signal: it goes once the signal has returned.
    if (server->process) {
        server->process->disconnect();
        // Released from its owner, so `~Server` does not delete the process a second time.
        server->process.release()->deleteLater();
    }
}

void SpleeterBridgeSeparationEngine::failPending(const QString& message) {
    // The list is emptied first; the replies are only queued, so a request they send joins a fresh
    // list.
    auto waiters = std::move(pending_);
    pending_.clear();
    for (const auto& waiter : waiters) complete(waiter, SongResult<QString>::failure(separationError(message)));
}

void SpleeterBridgeSeparationEngine::complete(const std::shared_ptr<Waiter>& waiter, SongResult<QString> result) {
    if (waiter->done) return;
    waiter->done = true;
    later([reply = waiter->reply, result = std::move(result)] { reply(result); });
}

// Ends the current server at once, for the retry. It blocks for at most about 2.1 seconds: 100 ms
// to write the shutdown line, then 2000 ms for the killed program to end.
void SpleeterBridgeSeparationEngine::dispose() {
    const auto server = std::move(server_);
    server_.reset();
    failPending(kDisposed);
    if (!server) return;
    if (server->process) {
        // Without this the kill would run `serverExited` from within the wait below.
        server->process->disconnect();
        server->process->write("__shutdown__\n");
        server->process->waitForBytesWritten(100);
        server->process->kill();
        server->process->waitForFinished(2000);
        server->process.reset();
    }
    // A start still waiting for this program's READY ends now.
    if (server->readyWait) {
        auto wait = std::move(server->readyWait);
        server->readyWait = nullptr;
        wait(separationError(kDisposed));
    }
}

// Ends the server gently: the program gets time to leave by itself and is killed only if it does
// not. With `graceMs` 500 it blocks for at most about 500 + 500 + 2000 = 3000 ms.
void SpleeterBridgeSeparationEngine::shutdown(int graceMs) {
    const auto server = std::move(server_);
    server_.reset();
    failPending(kDisposed);
    if (!server) return;
    if (server->readyWait) {
        auto wait = std::move(server->readyWait);
        server->readyWait = nullptr;
        wait(separationError(kDisposed));
    }
    if (!server->process) return;
    QProcess& process = *server->process;
    process.disconnect();
    process.write("__shutdown__\n");
    process.waitForBytesWritten(graceMs);
    if (!process.waitForFinished(graceMs)) {
        process.kill();
        process.waitForFinished(2000);
    }
    server->process.reset();
}

}  // namespace tavrix
