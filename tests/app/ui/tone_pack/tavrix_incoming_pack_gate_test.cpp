// The incoming pack gate over a real router with plain pages, its hand-over source and flow
// replaced; and the Linux hand-over: the command line, the local socket, and a second start.
#include "core/files/regular_file.h"
#include "core/platform/shell_incoming_pack.h"
#include "core/router/app_router.h"
#include "core/state/provider_container.h"
#include "features/tone_pack/presentation/tavrix_incoming_pack_gate.h"
#include "page_kit/tavrix_pack_snack_bar.h"
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace tavrix {
namespace {

// Follows an incoming pack in two halves. The first fixture wraps routed pages in the gate, feeds
// it paths from a queue and records flows and log lines instead of opening dialogs; a path goes
// from the queue to the gate's pending state and on to the flow when the route allows it. The
// second fixture uses the real hand-over functions, whose waiting path is shared by the whole
// process, so its set-up empties it first. Tests spin the event loop between steps to let queued
// work run before they look at the outcome.
class TavrixIncomingPackGateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The seams are replaced before the router starts, because the gate asks for a pack as
        // soon as the first page is up.
        auto& seams = *container.read(tavrixIncomingPackGateSeamsProvider);
        // Gives out each path once, oldest first, and no value when the queue is empty.
        seams.take = [this]() -> std::optional<QString> {
            if (handed.empty()) return std::nullopt;
            QString path = handed.front();
            handed.pop_front();
            return path;
        };
        seams.runFlow = [this](ProviderContainer& flowContainer, QWidget*, const QString& path) {
            // The flow must receive the gate's own container, or it would read the stores and
            // seams of another one.
            EXPECT_EQ(&flowContainer, &container);
            ++depth;
            flows.push_back(path);
            // Runs while the gate still counts the flow as open, which lets a test act in the
            // middle of it.
            if (duringFlow) duringFlow();
            --depth;
        };
        seams.log = [this](const QString& line) { logs.push_back(line); };
        router = std::make_unique<AppRouter>(QStringLiteral("/live"));
        for (const char* path : {"/live", "/credits", "/settings", "/profile"}) {
            // The captured pointer refers to a string literal, so it stays valid when the router
            // builds the page long after this loop.
            router->addRoute(QString::fromLatin1(path), [path](const std::any&) { return new QLabel(QString::fromLatin1(path)); });
        }
        // The wrapper and the connection come before start, so the first page is wrapped and shown
        // like the later ones.
        router->setPageWrapper([this](QWidget* page) -> QWidget* { return new TavrixIncomingPackGate(container, *router, page); });
        QObject::connect(router.get(), &AppRouter::pageChanged, router.get(), [this](QWidget* page) { show(page); });
        router->start();
    }
    void TearDown() override {
        testing::spinEventLoop();
        // The last page is replaced by no other, so it is deleted here, and before the router,
        // because its gate was built with a reference to that router.
        delete router->currentPage();
        router.reset();
    }
    // The router deletes the pages it replaces.
    static void show(QWidget* page) {
        page->resize(800, 500);
        page->show();
    }
    // Queues the path and fetches at once, doing by hand what an arrival would set off.
    void handOver(const QString& path) {
        handed.push_back(path);
        state()._fetch();
    }
    // The state is looked up by container and router, not by page, so a pending pack survives a
    // route change that replaces the page.
    TavrixIncomingPackGateState& state() { return TavrixIncomingPackGateState::of(container, *router); }
    int count(const QString& prefix) const {
        return static_cast<int>(std::count_if(logs.begin(), logs.end(), [&](const QString& l) { return l.startsWith(prefix); }));
    }
    TavrixPackSnackBar* snack() const { return TavrixPackSnackBar::shownIn(router->currentPage()); }

    // Members are destroyed in reverse order, so the position of this line is what keeps the
    // promise.
    ProviderContainer container;  // outlives the router
    std::unique_ptr<AppRouter> router;
    std::deque<QString> handed;
    std::vector<QString> flows;
    std::vector<QString> logs;
    std::function<void()> duringFlow;
    int depth = 0;
};

TEST_F(TavrixIncomingPackGateTest, AsksOnceAtStartAndStaysIdleWithoutAPack) {
    testing::spinEventLoop();
    EXPECT_EQ(logs, std::vector<QString>{"TAVRIX PACK: recebido=null"});
    // With nothing pending there is nothing to wait for, so no timer is left running.
    EXPECT_FALSE(state().timerRunning());
}

TEST_F(TavrixIncomingPackGateTest, WarnsOnceOnLiveAndVerOpensTheFlowOnTheProfile) {
    testing::spinEventLoop();
    handOver("/tmp/a.tavrix");
    testing::spinEventLoop();
    EXPECT_TRUE(state().timerRunning());
    ASSERT_NE(snack(), nullptr);
    EXPECT_EQ(snack()->text(), "Som da TAVRIX recebido. Toque em VER para importar (o som de agora não muda).");
    EXPECT_EQ(snack()->durationMs(), 60000);
    EXPECT_TRUE(snack()->closeButton()->isVisible());
    // Further ticks with the notice on screen neither repeat it nor open the flow; on the live
    // page that is left to the player's click.
    for (int tick = 0; tick < 3; ++tick) state()._tryRun();
    testing::spinEventLoop();
    EXPECT_EQ(count("TAVRIX PACK: aviso na tela LIVE"), 1);
    EXPECT_TRUE(flows.empty());

    snack()->actionButton()->click();
    testing::spinEventLoop();
    // The click moves to the profile, where the flow may open, and the flow takes the pending
    // path, so afterwards the state is neither pending nor busy.
    EXPECT_EQ(router->matchedLocation(), "/profile");
    EXPECT_EQ(flows, std::vector<QString>{"/tmp/a.tavrix"});
    EXPECT_EQ(count("TAVRIX PACK: abrindo prévia de /tmp/a.tavrix"), 1);
    EXPECT_FALSE(state().pending().has_value());
    EXPECT_FALSE(state().busy());
}

TEST_F(TavrixIncomingPackGateTest, WaitsElsewhereAndOpensOnSettings) {
    router->go("/credits");
    testing::spinEventLoop();
    handOver("/tmp/b.tavrix");
    // The credits page gets neither the notice nor the flow, so ticks there leave the pack
    // waiting.
    for (int tick = 0; tick < 3; ++tick) state()._tryRun();  // timer ticks
    testing::spinEventLoop();
    EXPECT_TRUE(flows.empty());
    EXPECT_EQ(snack(), nullptr);
    router->go("/settings");
    testing::spinEventLoop();
    EXPECT_EQ(flows, std::vector<QString>{"/tmp/b.tavrix"});
}

TEST_F(TavrixIncomingPackGateTest, OneFlowAtATimeAndANewPackReplacesThePendingOne) {
    router->go("/credits");
    testing::spinEventLoop();
    handOver("/tmp/first.tavrix");
    handOver("/tmp/second.tavrix");  // replaces the first while it waits
    duringFlow = [this] {
        // A pack arriving, route changes and ticks while the flow is open start nothing.
        handOver("/tmp/third.tavrix");
        state()._tryRun();
        // The profile is a page where a flow may open, so only the flow still running holds the
        // third pack back.
        router->go("/profile");
        testing::spinEventLoop();
    };
    router->go("/settings");
    testing::spinEventLoop();
    ASSERT_EQ(flows, std::vector<QString>{"/tmp/second.tavrix"});
    // Cleared before the next tick, or the third pack's flow would hand over the same path again.
    duringFlow = nullptr;
    state()._tryRun();  // the next tick
    testing::spinEventLoop();
    EXPECT_EQ(flows, (std::vector<QString>{"/tmp/second.tavrix", "/tmp/third.tavrix"}));
    EXPECT_EQ(depth, 0);
}

TEST_F(TavrixIncomingPackGateTest, ASecondPackOnLiveWarnsAgain) {
    testing::spinEventLoop();
    handOver("/tmp/a.tavrix");
    testing::spinEventLoop();
    handOver("/tmp/b.tavrix");
    testing::spinEventLoop();
    // The notice belongs to the pack and not to the page: a new path warns again and replaces the
    // pending one.
    EXPECT_EQ(count("TAVRIX PACK: aviso na tela LIVE"), 2);
    EXPECT_EQ(state().pending(), "/tmp/b.tavrix");
}

class TavrixIncomingPackHandOverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The extension is in capitals and the file holds a single byte, so these tests also show
        // that the hand-over ignores case and does not look at the content.
        pack = dir.filePath("Som.TAVRIX");
        QFile file(pack);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        // Taking a path also clears it, so this loop removes what an earlier test may have left
        // behind.
        while (tavrixTakeIncomingPack()) {
        }
    }
    QTemporaryDir dir;
    QString pack;
};

TEST_F(TavrixIncomingPackHandOverTest, CommandLineNamesAnExistingPack) {
    const QString previous = QDir::currentPath();
    // The second case names the pack relative to the current folder and expects the full path
    // back.
    QDir::setCurrent(dir.path());
    // An argument counts only if it names an existing pack file: "-x" and the missing
    // "nada.tavrix" are passed over until the real pack is reached, and a folder is refused
    // although it exists.
    const struct {
        QStringList arguments;
        std::optional<QString> expected;
    } cases[] = {
        {{"app"}, std::nullopt},
        {{"app", "Som.TAVRIX"}, QDir::cleanPath(dir.filePath("Som.TAVRIX"))},
        {{"app", "-x", "nada.tavrix", pack}, pack},
        {{"app", dir.path()}, std::nullopt},
        {{"Som.TAVRIX"}, std::nullopt},  // the program's own name is not a pack
    };
    for (const auto& c : cases) EXPECT_EQ(tavrixIncomingPackArgument(c.arguments), c.expected) << c.arguments.join(' ').toStdString();
    // The folder goes with the fixture: a later child process must not start in a removed folder.
    QDir::setCurrent(previous);
}

TEST_F(TavrixIncomingPackHandOverTest, ASecondObjectHandsThePathOverTheSocket) {
    // The process id keeps test runs that go on at the same time off each other's socket.
    const QString name = QStringLiteral("tavrix_pack_test_") + QString::number(QCoreApplication::applicationPid());
    TavrixIncomingPackServer server;
    ASSERT_TRUE(server.listen(name));
    int fired = 0;
    // The server is the context object, so the connection ends with it and no later arrival can
    // reach this local counter.
    QObject::connect(&tavrixIncomingPackSignal(), &TavrixIncomingPackSignal::arrived, &server, [&] { ++fired; });
    for (const QString& path : {pack, dir.filePath("missing.tavrix")}) {
        // The sender blocks until it is acknowledged, and the server needs this thread's event
        // loop to answer. Sending from another thread while this one spins avoids both waiting on
        // each other until the 5000 ms run out.
        auto sent = std::async(std::launch::async, [&] { return tavrixSendIncomingPack(path, name, 5000); });
        while (sent.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) testing::spinEventLoop(1);
        EXPECT_TRUE(sent.get());
    }
    EXPECT_EQ(fired, 1);  // a path that names no pack file is acknowledged and dropped
    EXPECT_EQ(tavrixTakeIncomingPack(), pack);
    EXPECT_FALSE(tavrixTakeIncomingPack().has_value());
    // Nobody listening: the sender gives up.
    EXPECT_FALSE(tavrixSendIncomingPack(pack, name + "_none", 200));
}

TEST_F(TavrixIncomingPackHandOverTest, ASecondStartOfTheAppHandsItsPackToTheRunningOne) {
    const QString program = QCoreApplication::applicationDirPath() + "/tavrix_fretdeck";
    ASSERT_TRUE(QFile::exists(program));
    TavrixIncomingPackServer server;
    // No name is given, so the server listens on the default one, where the started program looks
    // for a running app.
    ASSERT_TRUE(server.listen());
    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(environment);
    second.start(program, {pack});
    ASSERT_TRUE(second.waitForStarted());
    while (second.state() != QProcess::NotRunning) {
        // The child waits for an answer from the server on this thread, so short waits alternate
        // with event handling; one long wait would keep the server from replying.
        testing::spinEventLoop(1);
        second.waitForFinished(10);
    }
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(tavrixTakeIncomingPack(), pack);
}

TEST_F(TavrixIncomingPackHandOverTest, ArgumentsThatNameNoPackFileAreRefusedWithoutBeingOpened) {
    const QString fifo = dir.filePath("fila.tavrix");
    // Nobody writes to this FIFO, so a plain open for reading would block; that the call below
    // returns shows the FIFO was judged without being opened.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.filePath("pasta.TAVRIX");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString missing = dir.filePath("nada.tavrix");
    // Seven arguments give three refusals, in the order given: the program's name, "-x", the real
    // pack and the ".txt" name are not reported.
    const auto refused = tavrixRefusedPackArguments({"app", fifo, "-x", folder, pack, missing, dir.filePath("a.txt")});
    std::vector<std::pair<QString, QString>> got;
    for (const auto& r : refused) got.emplace_back(r.path, r.why);
    const std::vector<std::pair<QString, QString>> expected{
        {fifo, QString::fromUtf8(kTavrixNotARegularFile)},
        {folder, QString::fromUtf8(kTavrixNotARegularFile)},
        {missing, QStringLiteral("arquivo não encontrado")},
    };
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(tavrixRefusedPackArguments({"fila.tavrix"}).empty());  // the program's own name
}

// A second start whose pack argument names no pack file, while an app runs: refused, no pack
// handed over, and it ends without a window of its own.
TEST_F(TavrixIncomingPackHandOverTest, ASecondStartWithSomethingElseThanAPackEndsAndHandsNothingOver) {
    const QString program = QCoreApplication::applicationDirPath() + "/tavrix_fretdeck";
    ASSERT_TRUE(QFile::exists(program));
    TavrixIncomingPackServer server;
    ASSERT_TRUE(server.listen());
    int fired = 0;
    QObject::connect(&tavrixIncomingPackSignal(), &TavrixIncomingPackSignal::arrived, &server, [&] { ++fired; });
    const QString fifo = dir.filePath("fila.tavrix");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.filePath("pasta.tavrix");
    ASSERT_TRUE(QDir().mkdir(folder));
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    for (const QString& argument : {fifo, folder, dir.filePath("nada.tavrix")}) {
        SCOPED_TRACE(argument.toStdString());
        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("HOME", home.path());  // should it start after all, not in the user's own
        // These variables take precedence over HOME for the program's folders, so they are removed
        // to make HOME decide.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            environment.remove(name);
        second.setProcessEnvironment(environment);
        second.start(program, {argument});
        ASSERT_TRUE(second.waitForStarted());
        // A start that opened its own window would never end: it is stopped after a long grace.
        QElapsedTimer grace;
        grace.start();
        while (second.state() != QProcess::NotRunning && grace.elapsed() < 60000) {
            testing::spinEventLoop(1);
            second.waitForFinished(10);
        }
        if (second.state() != QProcess::NotRunning) {
            second.kill();
            // Waits for the killed child to be gone before its QProcess is destroyed; the checks
            // on exit code and output say nothing about a killed process, so the loop goes on to
            // the next argument.
            second.waitForFinished();
            ADD_FAILURE() << "the second start opened an app of its own";
            continue;
        }
        const QString errors = QString::fromUtf8(second.readAllStandardError());
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        // Code 1 marks a refusal, while a start that handed its pack over ends with 0.
        EXPECT_EQ(second.exitCode(), 1) << errors.toStdString();
        EXPECT_TRUE(errors.contains(QStringLiteral("TAVRIX PACK: recusado ") + argument)) << errors.toStdString();
        // Gives a path sent by mistake the chance to arrive before the check that none did.
        testing::spinEventLoop();
        EXPECT_FALSE(tavrixTakeIncomingPack().has_value());
    }
    EXPECT_EQ(fired, 0);
}

}  // namespace
}  // namespace tavrix
