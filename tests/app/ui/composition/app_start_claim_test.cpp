// A start of the app beside another app over the same data folder: the claim over a stand-in for
// the running app's socket and over whatever is under the lock's name, and two real starts of the
// app with the first one stopped.
#include "composition/app_start_claim.h"
#include "core/files/app_running_lock.h"
#include "core/files/not_regular_file.h"
#include "core/logging/tavrix_console_log.h"
#include "core/platform/shell_incoming_pack.h"
#include "app_start_claim_process.h"
#include "app_start_lock_occupant.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavrix {
namespace {

// What the running app's stand-in does with a pack path it reads.
enum class AppStartStandInAnswer {
    silent,       // keeps the connection and never answers (a UI thread that is busy)
    acknowledge,  // queues it and answers as the app does
    leave,        // ends: lets its lock go and closes the connection without an answer
};

// The running app's end of the hand-over, on a thread of its own: a local socket at `path` that
// reads one line per connection and records it.
class AppStartStandInApp {
public:
    AppStartStandInApp(const QString& path, AppStartStandInAnswer answer, std::function<void()> onLeave = {})
        : answer_(answer), onLeave_(std::move(onLeave)) {
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        if (listen_ < 0 || native.size() >= static_cast<qsizetype>(sizeof(address.sun_path))) return;
        std::memcpy(address.sun_path, native.constData(), static_cast<std::size_t>(native.size()));
        if (::bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listen_, 8) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0)
            return;
        listening_ = true;
        thread_ = std::thread([this] { run(); });
    }
    ~AppStartStandInApp() {
        stop();
        if (listen_ >= 0) ::close(listen_);
        for (int fd : stop_)
            if (fd >= 0) ::close(fd);
    }
    bool listening() const { return listening_; }
    // Every path it read, once it has stopped.
    std::vector<std::string> stopAndTakeReceived() {
        stop();
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void stop() {
        if (!thread_.joinable()) return;
        const char byte = 1;
        if (::write(stop_[1], &byte, 1) != 1) ADD_FAILURE() << "the stand-in could not be stopped";
        thread_.join();
    }
    void run() {
        std::map<int, std::string> connections;
        // Once told to stop, what has already come in is still read.
        bool stopping = false;
        for (;;) {
            std::vector<pollfd> watched{{stop_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
            for (const auto& [fd, line] : connections) watched.push_back({fd, POLLIN, 0});
            const int ready = ::poll(watched.data(), watched.size(), stopping ? 0 : -1);
            if (ready < 0) continue;
            if (ready == 0) break;
            if (watched[0].revents != 0) {
                char byte = 0;
                if (::read(stop_[0], &byte, 1) > 0) stopping = true;
            }
            if (watched[1].revents & POLLIN) {
                const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) connections[fd];
            }
            for (std::size_t i = 2; i < watched.size(); ++i) {
                if (watched[i].revents != 0) readFrom(watched[i].fd, connections);
            }
        }
        for (const auto& [fd, line] : connections) ::close(fd);
    }
    void readFrom(int fd, std::map<int, std::string>& connections) {
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        std::string& line = connections[fd];
        if (n > 0) line.append(buffer, static_cast<std::size_t>(n));
        const auto end = line.find('\n');
        if (n > 0 && end == std::string::npos) return;
        if (end != std::string::npos) {
            {
                std::lock_guard lock(mutex_);
                received_.push_back(line.substr(0, end));
            }
            line.clear();
            if (answer_ == AppStartStandInAnswer::silent) return;
            if (answer_ == AppStartStandInAnswer::acknowledge && ::write(fd, "ok\n", 3) != 3)
                ADD_FAILURE() << "the stand-in could not answer";
            if (answer_ == AppStartStandInAnswer::leave && onLeave_) onLeave_();
        }
        ::close(fd);
        connections.erase(fd);
    }

    AppStartStandInAnswer answer_;
    std::function<void()> onLeave_;
    int listen_ = -1;
    int stop_[2] = {-1, -1};
    bool listening_ = false;
    std::mutex mutex_;
    std::vector<std::string> received_;
    std::thread thread_;
};

class TavrixAppStartClaimTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        lockPath = dir.filePath(QStringLiteral("tavrix_fretdeck.instance.lock"));
        socketPath = dir.filePath(QStringLiteral("packs"));
        pack = dir.filePath(QStringLiteral("Som.tavrix"));
        QFile file(pack);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

    QTemporaryDir dir;
    QString lockPath;
    QString socketPath;
    QString pack;
};

TEST_F(TavrixAppStartClaimTest, AStartBesideAnAppOverTheSameDataNeverOpens) {
    enum class Running { none, silent, acknowledging, leaving, notListening };
    const struct {
        const char* what;
        Running running;
        bool withPack;
        int handOverMs;
        TavrixAppStart expected;
    } cases[] = {
        {"no app", Running::none, true, 30000, TavrixAppStart::open},
        {"an app, no pack", Running::silent, false, 30000, TavrixAppStart::alreadyOpen},
        {"an app that answers", Running::acknowledging, true, 30000, TavrixAppStart::packHandedOver},
        {"an app that never answers", Running::silent, true, 1000, TavrixAppStart::busy},
        {"an app that does not listen", Running::notListening, true, 1000, TavrixAppStart::busy},
        {"an app that ends meanwhile", Running::leaving, true, 30000, TavrixAppStart::open},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExclusiveFileLock first;
        if (c.running != Running::none) {
            ASSERT_EQ(tavrixHoldAppInstanceLock(first, nullptr, lockPath), ExclusiveFileLock::Outcome::acquired);
        }
        std::unique_ptr<AppStartStandInApp> app;
        if (c.running != Running::none && c.running != Running::notListening) {
            const auto answer = c.running == Running::acknowledging ? AppStartStandInAnswer::acknowledge
                                : c.running == Running::leaving     ? AppStartStandInAnswer::leave
                                                                    : AppStartStandInAnswer::silent;
            app = std::make_unique<AppStartStandInApp>(socketPath, answer, [&first] { first.release(); });
            ASSERT_TRUE(app->listening());
        }
        TavrixIncomingPackSender sender(pack, socketPath);
        ExclusiveFileLock second;
        std::string why;
        EXPECT_EQ(tavrixClaimAppStart(second, c.withPack ? &sender : nullptr, lockPath, c.handOverMs, &why),
                  c.expected);
        EXPECT_TRUE(why.empty()) << why;
        // Only a start that opens holds the lock, and then no other start does.
        EXPECT_EQ(second.held(), c.expected == TavrixAppStart::open);
        if (second.held()) {
            ExclusiveFileLock third;
            EXPECT_EQ(tavrixClaimAppStart(third, nullptr, lockPath), TavrixAppStart::alreadyOpen);
        }
        // A pack goes over once, however many turns the start waited for an answer.
        if (app) {
            const auto received = app->stopAndTakeReceived();
            const std::vector<std::string> once{pack.toStdString()};
            EXPECT_EQ(received, c.withPack ? once : std::vector<std::string>{});
        }
        app.reset();
        ASSERT_TRUE(QFile::remove(socketPath) || !QFile::exists(socketPath));
    }
}

// Whatever is under the lock's name, the start holds a lock of its own (on a regular file there)
// and a second start is refused: the thing found is set aside whole, and a link's target is left
// alone.
TEST_F(TavrixAppStartClaimTest, SomethingElseUnderTheLocksNameIsSetAsideAndTheLockTaken) {
    for (const auto& c : kAppStartLockOccupants) {
        SCOPED_TRACE(c.what);
        QTemporaryDir data;
        QTemporaryDir elsewhere;
        ASSERT_TRUE(data.isValid() && elsewhere.isValid());
        const QString path = data.filePath(QStringLiteral("tavrix_fretdeck.instance.lock"));
        const QString outside = elsewhere.filePath(QStringLiteral("fora.txt"));
        ASSERT_TRUE(appStartPutLockOccupant(c.occupant, path, outside));
        QStringList logged;
        setTavrixConsoleSink([&logged](const QString& line) { logged << line; });
        ExclusiveFileLock lock;
        std::string why;
        const TavrixAppStart start = tavrixClaimAppStart(lock, nullptr, path, 1000, &why);
        setTavrixConsoleSink({});
        EXPECT_EQ(start, TavrixAppStart::open);
        EXPECT_TRUE(why.empty()) << why;
        EXPECT_TRUE(lock.held());
        EXPECT_EQ(appStartLockTypeAt(path), S_IFREG);
        const QStringList aside = appStartLockSetAsideBeside(path);
        ASSERT_EQ(aside.size(), 1) << aside.join(' ').toStdString();
        EXPECT_EQ(appStartLockOccupantKeptAt(c.occupant, aside[0], outside), QString());
        EXPECT_EQ(logged, QStringList{QStringLiteral("TAVRIX: %1: não é um arquivo comum; posto de lado em %2")
                                          .arg(path, aside[0])});
        // The lock taken is the one every later start finds.
        ExclusiveFileLock second;
        EXPECT_EQ(tavrixClaimAppStart(second, nullptr, path, 1000), TavrixAppStart::alreadyOpen);
        EXPECT_FALSE(second.held());
        lock.release();
        EXPECT_EQ(tavrixClaimAppStart(second, nullptr, path, 1000), TavrixAppStart::open);
        EXPECT_EQ(appStartLockSetAsideBeside(path).size(), 1);
    }
}

// A lock that cannot be taken at all leaves the start without a lock and says why, and nothing
// under its name is lost.
TEST_F(TavrixAppStartClaimTest, ALockThatCannotBeTakenIsSaidAndNeverCountsAsOpen) {
    // A name so long that its set-aside name would be longer than a file name may be.
    const QString tooLongToSetAside = dir.filePath(QString(240, QLatin1Char('l')));
    ASSERT_EQ(::mkfifo(QFile::encodeName(tooLongToSetAside).constData(), 0600), 0);
    const QString notAFolder = dir.filePath(QStringLiteral("arquivo"));
    {
        QFile file(notAFolder);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    const struct {
        const char* what;
        QString path;
        std::string why;
        QStringList logged;
    } cases[] = {
        {"a FIFO that cannot be set aside", tooLongToSetAside, kTavrixNotARegularFile,
         {QStringLiteral("TAVRIX: %1: não é um arquivo comum; não foi possível pôr de lado").arg(tooLongToSetAside)}},
        {"a file where its folder should be", notAFolder + QStringLiteral("/tavrix_fretdeck.instance.lock"),
         std::strerror(ENOTDIR), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList logged;
        setTavrixConsoleSink([&logged](const QString& line) { logged << line; });
        ExclusiveFileLock lock;
        std::string why;
        const TavrixAppStart start = tavrixClaimAppStart(lock, nullptr, c.path, 1000, &why);
        setTavrixConsoleSink({});
        EXPECT_EQ(start, TavrixAppStart::unavailable);
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(logged, c.logged);
    }
    EXPECT_EQ(appStartLockTypeAt(tooLongToSetAside), S_IFIFO);
    EXPECT_EQ(appStartLockTypeAt(notAFolder), S_IFREG);
}

// Whether the process `pid` is stopped, by its state in /proc.
bool appStartClaimStopped(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    const auto after = line.lastIndexOf(')');
    return after >= 0 && line.mid(after + 2, 1) == "T";
}

// The first app is up (its incoming pack gate has looked for a pack) and then stopped, so it
// answers nothing; later starts with the same home, with a pack and without, end on their own
// and leave the data folder as it was.
TEST_F(TavrixAppStartClaimTest, ASecondStartBesideAStoppedAppEndsAndLeavesTheDataAlone) {
    const QString program = appStartClaimProgram();
    ASSERT_TRUE(QFile::exists(program));
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The socket of the hand-over lives in the temporary folder: one of the test's own.
    const QProcessEnvironment environment = appStartClaimEnvironment(home.path());
    // A preference file from an earlier run: there is one to compare, whenever the first app writes.
    const QString data = appStartClaimDataFolder(home.path());
    ASSERT_TRUE(QDir().mkpath(data));
    {
        QFile preferences(data + QStringLiteral("/tavrix_preferences.json"));
        ASSERT_TRUE(preferences.open(QIODevice::WriteOnly));
        preferences.write(R"({"tavrix_app_start_claim_test": "antes"})");
    }

    QProcess first;
    first.setProcessEnvironment(environment);
    first.setWorkingDirectory(home.path());
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted());
    QByteArray firstLog;
    ASSERT_TRUE(appStartClaimWaitForLine(first, firstLog, "TAVRIX PACK: recebido=null")) << firstLog.toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(first.processId()), SIGSTOP), 0);
    QElapsedTimer stopping;
    stopping.start();
    while (!appStartClaimStopped(first.processId())) {
        ASSERT_LT(stopping.elapsed(), 30000) << "the first app did not stop";
        QThread::msleep(10);
    }
    const auto before = appStartClaimFilesOf(data);
    ASSERT_TRUE(before.count(QStringLiteral("tavrix_preferences.json")));

    const struct {
        QStringList arguments;
        const char* said;
    } starts[] = {
        {{pack}, "TAVRIX PACK: o TAVRIX já está aberto e ocupado; ele não confirmou o recebimento de "},
        {{}, "TAVRIX: o TAVRIX já está aberto com estes dados"},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.arguments.join(' ').toStdString());
        QProcess second;
        second.setProcessEnvironment(environment);
        second.setWorkingDirectory(home.path());
        second.start(program, start.arguments);
        ASSERT_TRUE(second.waitForStarted());
        const bool ended = appStartClaimRunToEnd(second);
        const QString errors = QString::fromUtf8(second.readAllStandardError());
        EXPECT_TRUE(ended) << "a second app opened over the same data\n" << errors.toStdString();
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 1) << errors.toStdString();
        EXPECT_TRUE(errors.contains(QString::fromUtf8(start.said))) << errors.toStdString();
        EXPECT_EQ(appStartClaimChanges(before, appStartClaimFilesOf(data)), QStringList{});
    }

    ::kill(static_cast<pid_t>(first.processId()), SIGCONT);
    first.kill();
    first.waitForFinished();
}

}  // namespace
}  // namespace tavrix
