// The Stage Desk page over the real engine library and its simulated interface: switching routing
// on reaches the driver, the routing is stored under the interface's name, and the next audio start
// applies it; on an eight-output interface whose name holds "/", as a player would try it.
#include "features/stage_desk/presentation/stage_desk_screen.h"

#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "engine/tavrix_engine_bridge.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/stage_desk/infrastructure/tavrix_stage_desk_store.h"
#include "features/stage_desk/presentation/stage_desk_widgets.h"
#include "support/event_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tavrix {
namespace {

using ::testing::HasSubstr;
using testing::spinEventLoop;

// What this process writes to standard error while `run` runs.
template <typename Fn>
std::string capturedStandardError(Fn run) {
    std::fflush(stderr);
    char path[] = "/tmp/tavrix_stage_ui_stderr_XXXXXX";
    const int file = ::mkstemp(path);
    const int saved = ::dup(2);
    ::dup2(file, 2);
    run();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    ::unlink(path);
    return text.str();
}

TEST(StageDeskRealEngine, RoutingReachesTheDriverIsStoredAndComesBackAtTheNextStart) {
    QTemporaryDir dir;
    auto store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
    store->load();
    PreferenceStore::setShared(store);
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_REAL_ENGINE_PATH)};
    {
        ProviderContainer container;
        container.overrideWith(tavrixEngineBridgeProvider,
                               [&library](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        ProviderSubscription keep = container.watch(tavrixEngineBridgeProvider);
        auto bridge = container.read(tavrixEngineBridgeProvider);
        bridge->prepare();
        ASSERT_TRUE(bridge->startAudio());
        const auto info = bridge->stageInfo();
        ASSERT_TRUE(info.has_value());
        const QString key = TavrixStageDeskStore::keyFor(info->outputName);
        {
            StageDeskScreen page(container);
            page.resize(1440, 900);
            page.show();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !page.loading(); }, 5000));
            QAbstractButton* toggle = nullptr;
            for (auto* b : page.findChildren<QAbstractButton*>()) {
                if (b->accessibleName() == QStringLiteral("DESLIGADO: saída normal")) toggle = b;
            }
            ASSERT_NE(toggle, nullptr);
            const std::string log = capturedStandardError([&] { toggle->click(); });
            EXPECT_THAT(log, HasSubstr("STAGE_DESK config: LIGADO saidas=1"));
            EXPECT_TRUE(QTest::qWaitFor([&] { return store->containsKey(key); }, 5000));
        }
        const auto saved = store->getString(key);
        ASSERT_TRUE(saved.has_value());
        EXPECT_TRUE(saved->startsWith(QStringLiteral("{\"v\":1,\"enabled\":true,")));
        bridge->stopAudio();
        ASSERT_TRUE(bridge->startAudio());
        const std::string next = capturedStandardError([&] { TavrixStageDeskStore::applySavedAfterStart(*bridge); });
        EXPECT_THAT(next, HasSubstr(("APP STAGE_DESK aplicado de \"" + info->outputName + "\" (1 saidas)").toStdString()));
        bridge->stopAudio();
        spinEventLoop();
    }
    spinEventLoop();
    store->flush();
    PreferenceStore::setShared(nullptr);
}

constexpr const char* kEightOutputs = "Palco 1-8 / FOH";

// The library builds its simulated interface from the environment once, when first used. Run in a
// process of its own with the variables set, so an earlier test's interface never stands in.
TEST(StageDeskRealEngine, EightOutputInterfaceWithASlashInItsName) {
    if (qEnvironmentVariable("TAVRIX_SIM_RENDER_NAME") != QString::fromUtf8(kEightOutputs)) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TAVRIX_SIM_RENDER_CHANNELS"), QStringLiteral("8"));
        env.insert(QStringLiteral("TAVRIX_SIM_RENDER_NAME"), QString::fromUtf8(kEightOutputs));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=StageDeskRealEngine.EightOutputInterfaceWithASlashInItsName")});
        ASSERT_TRUE(child.waitForFinished(240000));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);
        return;
    }
    QTemporaryDir dir;
    auto store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
    store->load();
    PreferenceStore::setShared(store);
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_REAL_ENGINE_PATH)};
    {
        ProviderContainer container;
        container.overrideWith(tavrixEngineBridgeProvider,
                               [&library](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        ProviderSubscription keep = container.watch(tavrixEngineBridgeProvider);
        auto bridge = container.read(tavrixEngineBridgeProvider);
        bridge->prepare();
        ASSERT_TRUE(bridge->startAudio());
        const auto info = bridge->stageInfo();
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->outputName, QString::fromUtf8(kEightOutputs));
        EXPECT_EQ(info->outputChannels, 8);
        {
            StageDeskScreen page(container);
            page.resize(1440, 900);
            page.show();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !page.loading(); }, 5000));
            spinEventLoop();
            bool deviceShown = false;
            for (auto* l : page.findChildren<QLabel*>())
                deviceShown |= l->isVisible() && l->text() == QString::fromUtf8(kEightOutputs) + QStringLiteral("  ·  8 canais");
            EXPECT_TRUE(deviceShown);
            for (int c = 1; c <= 8; ++c) {
                bool meter = false;
                for (auto* m : page.findChildren<StageMeterRow*>())
                    meter |= m->isVisible() && m->accessibleName() == QStringLiteral("Canal %1").arg(c);
                EXPECT_TRUE(meter) << "Canal " << c;
            }
            QDir().mkpath(QStringLiteral(TAVRIX_SCREENSHOT_DIR));
            EXPECT_TRUE(page.grab().save(QStringLiteral(TAVRIX_SCREENSHOT_DIR) + QStringLiteral("/stage_desk_real_eight_outputs.png")));
            QAbstractButton* toggle = nullptr;
            for (auto* b : page.findChildren<QAbstractButton*>()) {
                if (b->accessibleName() == QStringLiteral("DESLIGADO: saída normal")) toggle = b;
            }
            ASSERT_NE(toggle, nullptr);
            const std::string log = capturedStandardError([&] { toggle->click(); });
            EXPECT_THAT(log, HasSubstr("STAGE_DESK config: LIGADO saidas=1"));
            const QString key = QStringLiteral("tavrix_stage_desk_v1::") + QString::fromUtf8(kEightOutputs);
            EXPECT_TRUE(QTest::qWaitFor([&] { return store->containsKey(key); }, 5000));
            const auto saved = store->getString(key);
            ASSERT_TRUE(saved.has_value());
            EXPECT_TRUE(saved->startsWith(QStringLiteral("{\"v\":1,\"enabled\":true,\"sumTrim\":-6.0,\"outputs\":[{\"ch\":0,\"n\":2,")))
                << saved->toStdString();
        }
        bridge->stopAudio();
        spinEventLoop();
    }
    spinEventLoop();
    store->flush();
    PreferenceStore::setShared(nullptr);
}

}  // namespace
}  // namespace tavrix
