// The pack service's waits for an answer, ended by the app's quit (which ends every event loop)
// before the answer came: the wait says so, and the answer that comes later lands in no frame
// that is gone. Run in a process of its own: the quit ends that process's event loops for good.
#include "core/prefs/preference_store.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/tone_pack/infrastructure/tavrix_pack_app_presets.h"
#include "support/child_test_run.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace tavrix {
namespace {

constexpr const char* kPackAwaitChild = "TAVRIX_PACK_AWAIT_CHILD";

TEST(TavrixPackAwait, AWaitTheQuitEndsThrowsAndTheLateAnswerLandsInNoGoneFrame) {
    if (!qEnvironmentVariableIsSet(kPackAwaitChild)) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kPackAwaitChild), QStringLiteral("1"));
        testing::runTestInChildProcess(
            QStringLiteral("TavrixPackAwait.AWaitTheQuitEndsThrowsAndTheLateAnswerLandsInNoGoneFrame"), environment);
        return;
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto prefs = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.json")));
    ASSERT_TRUE(prefs->load());
    auto vault = std::make_shared<TavrixPresetVault>(dir.filePath(QStringLiteral("vault")));
    // A vault job that holds the chain: the delete's mirror, and with it the delete's answer, waits.
    TavrixPresetVault::Finished held;
    vault->serial([&held](TavrixPresetVault::Finished finished) { held = std::move(finished); });
    TavrixPackAppPresets presets(prefs, vault);
    const QString id = presets.newId();
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    EXPECT_THROW(presets.remove(id), std::runtime_error);
    ASSERT_TRUE(held);
    held();
    EXPECT_TRUE(vault->waitForIdle());
}

}  // namespace
}  // namespace tavrix
