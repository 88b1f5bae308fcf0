// The least all tones page: reached from the profile, user presets newest first with their export
// buttons, and the two pack actions; a screenshot goes to the build folder.
#include "core/prefs/preference_store.h"
#include "core/router/app_router.h"
#include "core/state/provider_container.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/profile/presentation/all_tones_screen.h"
#include "features/profile/presentation/profile_screen.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "page_kit/profile_texts.h"
#include "page_kit/tavrix_pack_flows.h"
#include "support/accessible_rows.h"
#include "support/app_theme.h"
#include "support/clipped_text.h"
#include "support/event_loop.h"
#include "support/recording_engine_control.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSemaphore>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

// Runs the all tones page against a real preset vault and preference store in a temporary folder,
// with the recording engine behind the providers. The fixture saves three presets through the user
// preset store, and each test then opens the page, through the profile or on its own, and reads
// back its child widgets. Vault work and page updates may finish later, so the tests spin the
// event loop before they look. One test also holds the vault's file work to catch the page while
// it is still waiting.
class AllTonesScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        // The profile page's check-up lists the audio devices: on the recording engine, so the real
        // engine's simulated devices stay untouched for the tests that configure them.
        container.overrideWith(tavrixEngineBridgeProvider,
                               [this](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, engineLibrary); });
        // Captures `this`, so the vault is looked up when the provider is first read; the member
        // is only filled on the next line.
        container.overrideWith(tavrixPresetVaultProvider, [this](ProviderRef&) { return vault; });
        vault = std::make_shared<TavrixPresetVault>(root.filePath("vault"));
        prefs = std::make_shared<PreferenceStore>(root.filePath("prefs.json"));
        prefs->load();
        // Copies the pointer at this moment, so it must come after `prefs` is assigned. The page
        // and the test then share one store.
        container.overrideWith(preferenceStoreProvider, [prefs = prefs](ProviderRef&) { return prefs; });
        qint64 clock = 1000;
        // The lambda is mutable and keeps its own copy of `clock`, so successive calls return
        // 2000, 3000, 4000 and so on. Time stamps never tie, however fast the saves run.
        vault->setPresetIdClock([clock]() mutable { return clock += 1000; });
        TavrixUserPresetStore store(prefs, vault);
        for (const char* name : {"Primeiro", "Segundo", "Terceiro"}) {
            store.save(QString::fromUtf8(name), TavrixPresetValues(QStringLiteral("clean")));
        }
    }
    void TearDown() override {
        // Pending vault work has to end while the temporary folder still exists; the folder is
        // removed when `root` is destroyed.
        EXPECT_TRUE(vault->waitForIdle());
        prefs->flush();
    }
    // Takes only labels whose direct parent is a row widget, so headings and nested labels stay
    // out. The order is that of the widget tree, which is what the newest-first checks compare.
    static QStringList rowTitles(const AllTonesScreen& page) {
        QStringList out;
        for (auto* label : page.findChildren<QLabel*>()) {
            if (label->parentWidget()->objectName() == "allTonesRow") out << label->text();
        }
        return out;
    }

    // Declared first so it is destroyed last, after the container, the preferences and the vault
    // that use its files.
    QTemporaryDir root;
    std::shared_ptr<TavrixPresetVault> vault;
    std::shared_ptr<PreferenceStore> prefs;
    testing::RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    TavrixEngineLibrary engineLibrary{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    ProviderContainer container;
};

TEST_F(AllTonesScreenTest, TheProfileOpensItWithTheUserPresetsNewestFirst) {
    AppRouter router(QStringLiteral("/profile"));
    QWidget window;
    window.resize(1000, 700);
    // The window owns the profile page. Router and window are locals declared in this order, so
    // the pages go before the router they refer to.
    auto* profile = new ProfileScreen(container, router, &window);
    profile->resize(window.size());
    window.show();
    auto* entry = profile->findChild<QPushButton*>("myTonesItem");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), "MEUS TIMBRES");
    entry->click();
    testing::spinEventLoop();
    // Searched from the window, because the opened page need not be a child of the profile.
    auto* page = window.findChild<AllTonesScreen*>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(rowTitles(*page), (QStringList{"Terceiro", "Segundo", "Primeiro"}));
    // Fatal on a mismatch, since the steps below rely on three rows being there.
    ASSERT_EQ(page->exportButtons().size(), 3u);
    for (auto* button : page->exportButtons()) EXPECT_EQ(button->toolTip(), "Exportar som (.tavrix)");
    EXPECT_EQ(page->importButton()->toolTip(), "Importar som (.tavrix)");
    EXPECT_EQ(page->importedButton()->toolTip(), "Sons importados");
    // A screen reader reads each row's title and whether it is a favourite.
    page->starButtons().back()->click();
    // The last star belongs to the last row, which is the oldest preset, "Primeiro"; that is why
    // it alone is expected to read as a favourite below.
    testing::spinEventLoop();
    const auto nodes = testing::accessibleNodes(page);
    EXPECT_THAT(nodes, ::testing::Contains(testing::AccessibleNode{"Primeiro", "Favorito"}));
    EXPECT_THAT(nodes, ::testing::Contains(testing::AccessibleNode{"Segundo", ""}));

    // A cancelled pick changes nothing; a new preset shows after a refresh.
    container.read(tavrixPackFlowSeamsProvider)->openPackFile = [](QWidget*) -> std::optional<QString> {
        // An empty optional stands for the user closing the file picker, and replacing the seam
        // keeps a native dialog from blocking the test.
        return std::nullopt;
    };
    page->importButton()->click();
    // Saves behind the page's back through a second store over the same preferences and vault, so
    // the explicit refresh is what the check relies on.
    TavrixUserPresetStore(prefs, vault).save("Quarto", TavrixPresetValues(QStringLiteral("clean")));
    page->refresh();
    testing::spinEventLoop();
    EXPECT_EQ(rowTitles(*page).front(), "Quarto");
}

// Builds a vault file with five presets while the preferences hold three, then blocks the restore
// to see the waiting state, and lets it go to see the merged list.
TEST_F(AllTonesScreenTest, OpenedWhileTheVaultRestoresItSaysSoThenShowsEveryPreset) {
    // The preference lost two presets that the vault still holds.
    ASSERT_TRUE(vault->waitForIdle());
    QFile file(vault->file());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    // The ordered variant keeps the keys in file order, so the rewritten file differs only by the
    // two added presets and its formatting.
    auto mirror = nlohmann::ordered_json::parse(bytes.begin(), bytes.end());
    for (const char* name : {"Do cofre A", "Do cofre B"}) {
        mirror["tavrix_user_presets_v1"].push_back(
            TavrixUserPreset{QString::fromUtf8(name), QString::fromUtf8(name), TavrixPresetValues(QStringLiteral("clean")),
                             std::nullopt}
                .toJson());
    }
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(mirror.dump(1)));
    // Closing flushes the buffered bytes, which must be on disk before the restore reads them.
    file.close();

    // The restore's read is held: the pages open while it runs.
    auto gate = std::make_shared<QSemaphore>();
    // The semaphore starts with no permits, so the hook blocks until the gate is released.
    // Capturing the shared pointer by value keeps the gate alive as long as the hook.
    vault->setFileWorkHook([gate] { gate->acquire(); });
    // Let go on every way out, a failed assertion included: the vault's thread must not stay held.
    const std::shared_ptr<void> letGo(nullptr, [this, gate](void*) {
        // A shared pointer runs its deleter even when it holds null, which makes this a scope
        // guard. The hook is cleared before the release so that later file work does not wait on
        // the gate again.
        vault->setFileWorkHook({});
        gate->release(100);
    });
    bool merged = false;
    // The callback only sets a flag, which the loop further down polls while it spins events.
    vault->restore(prefs, {}, [&merged](int) { merged = true; });
    AppRouter router(QStringLiteral("/profile"));
    QWidget window;
    window.resize(1000, 700);
    auto* profile = new ProfileScreen(container, router, &window);
    profile->resize(window.size());
    window.show();
    testing::spinEventLoop();
    auto* recentNone = profile->findChild<QLabel*>("recentChipEmpty");
    ASSERT_NE(recentNone, nullptr);
    // While the restore is held, the profile shows the waiting text in place of recent chips,
    // although three presets are already in the preferences.
    EXPECT_EQ(recentNone->text(), kTavrixWaiting);
    EXPECT_TRUE(profile->findChildren<QLabel*>("recentChip").isEmpty());
    profile->findChild<QPushButton*>("myTonesItem")->click();
    testing::spinEventLoop();
    auto* page = window.findChild<AllTonesScreen*>();
    ASSERT_NE(page, nullptr);
    // The page holds back even the three known presets, so a partial list is never taken for the
    // full one.
    EXPECT_THAT(rowTitles(*page), ::testing::IsEmpty());
    auto* loading = page->findChild<QLabel*>("allTonesLoading");
    ASSERT_NE(loading, nullptr);
    EXPECT_EQ(loading->text(), "MEUS PRESETS ainda estão carregando");

    vault->setFileWorkHook({});
    // One hundred permits are far more than the restore should need, so several hooked steps could
    // pass without a count to maintain.
    gate->release(100);
    QDeadlineTimer deadline(30000);  // a guard against a hang, not a timing check
    while (!merged && !deadline.hasExpired()) testing::spinEventLoop();
    // Stops here if the deadline ran out, as the checks below would only repeat the same failure.
    ASSERT_TRUE(merged);
    // One more turn lets the open pages rebuild after the callback has fired.
    testing::spinEventLoop();
    // Three presets from the preferences plus two from the vault make five, each listed once.
    // Their order is left open here.
    EXPECT_THAT(rowTitles(*page),
                ::testing::UnorderedElementsAre("Primeiro", "Segundo", "Terceiro", "Do cofre A", "Do cofre B"));
    EXPECT_EQ(page->findChild<QLabel*>("allTonesLoading"), nullptr);
    // Five presets exist but four chips are expected: the profile's recent strip shows only part
    // of the list.
    EXPECT_EQ(profile->findChildren<QLabel*>("recentChip").size(), 4);
}

TEST_F(AllTonesScreenTest, Screenshot) {
    // Declared before the page, so the theme outlasts it and covers both the layout checks and the
    // grab.
    const testing::ScopedAppTheme theme;
    AllTonesScreen page(container);
    page.resize(1440, 900);
    page.show();
    testing::spinEventLoop();
    // Clipping depends on the final layout, so this has to follow the resize, the show and the
    // event loop turn.
    EXPECT_THAT(testing::clippedTexts(page), ::testing::IsEmpty());
    // Every tool button needs an accessible name, as a screen reader may have no visible text to
    // read from it.
    for (auto* button : page.findChildren<QToolButton*>()) EXPECT_FALSE(button->accessibleName().isEmpty());
    const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    // The file suffix selects the PNG format, and a failed write returns false and fails the test.
    EXPECT_TRUE(page.grab().save(folder + "/all_tones_page.png"));
}

}  // namespace
}  // namespace tavrix
