/*
 * Tests the app's main window as a whole: its four entries and their routes, pages pushed over a
 * routed page, how long the engine lives, the interface language and what a screen reader is
 * shown. The ShellTest cases build a real TavrixApp over a provider container, with preferences in
 * a temporary folder and a recording library in place of the engine. A case clicks, routes or
 * pushes, lets the event loop run, then asks the router, the shell or the recorded engine calls
 * for the result. The plain TEST cases near the end do without the app and check the router's
 * refusals, the entry selection and the design system.
 */
#include "core/prefs/preference_store.h"
#include "core/router/app_router.h"
#include "design_system/shell/app_shell.h"
#include "composition/tavrix_app.h"
#include "composition/app_router_provider.h"
#include "core/logging/tavrix_console_log.h"
#include "core/state/provider_container.h"
#include "design_system/tavrix_brand_mark.h"
#include "design_system/tavrix_theme.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "features/live_deck/presentation/live_deck_screen.h"
#include "features/profile/presentation/profile_screen.h"
#include "features/settings/presentation/credits_screen.h"
#include "features/settings/presentation/settings_screen.h"
#include "features/songs/domain/live_song_board_request.h"
#include "features/studio_deck/presentation/studio_deck_screen.h"
#include "l10n/tavrix_locale_providers.h"
#include "support/event_loop.h"
#include "support/recording_engine_control.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace tavrix {
namespace {

using testing::spinEventLoop;

// Gives each case its own app, container and preference file. The app works on the container by
// reference, so the container has to be set up before it and outlive it; both SetUp and TearDown
// follow that order.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The cases compare engine calls with absolute counts, such as one "create" at start, so
        // the record has to begin empty.
        recorder.reset();
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
        container = std::make_unique<ProviderContainer>();
        // The lambda holds its own shared pointer to the store, so the container and the fixture
        // own it together.
        container->overrideWith(preferenceStoreProvider, [store = store](ProviderRef&) { return store; });
        provideTavrixAppRouter(*container);
        // Points the bridge at the recording library. Like the other overrides it must stand
        // before the app is built, because the opening Live page creates its engine through this
        // provider.
        container->overrideWith(tavrixEngineBridgeProvider, [this](ProviderRef& ref) {
            return createTavrixEngineBridgeValue(ref, library);
        });
        app = std::make_unique<TavrixApp>(*container);
        container->read(toneLibraryIrSourceProvider)->waitForIdle();  // the Live page prepares the engine once the catalogue has warmed up
        spinEventLoop();
    }
    void TearDown() override {
        // Background work on impulse responses has to end while the container it was read from
        // still exists.
        container->read(toneLibraryIrSourceProvider)->waitForIdle();
        TavrixCabinetIrManager::waitForIdle(*container);
        // The app goes before the container it refers to, and the event loop runs in between so
        // that what the app posted on its way out is handled while the providers are still there.
        app.reset();
        spinEventLoop();
        container.reset();
        // Possible after the container is gone because the fixture still holds its own pointer to
        // the store; the temporary folder is also still there to be written to.
        store->flush();
    }

    // Looks below the router's current page for the first child of the wanted type and gives null
    // if there is none. It goes by the routed page, not the shell's top page, so a page covered by
    // a pushed one is still found.
    template <typename Page>
    Page* page() const {
        QWidget* current = app->router().currentPage();
        return current ? current->findChild<Page*>() : nullptr;
    }
    // Clicks entry 0 to 3 (Live, Studio, Perfil, Ajustes) and waits for the page to settle. The
    // wait for the impulse response source comes before the event loop, since the Live page
    // prepares its engine only after that source is ready.
    void tap(int entry) {
        QTest::mouseClick(app->shell().entryButton(entry), Qt::LeftButton);
        container->read(toneLibraryIrSourceProvider)->waitForIdle();
        spinEventLoop();
    }
    // Matches by prefix, so "create" counts each recorded call whose text begins that way,
    // whatever arguments follow.
    size_t engineCalls(const std::string& prefix) const { return recorder.callsStartingWith(prefix).size(); }

    // Declared first and so destroyed last: the folder is removed only after the members that keep
    // files in it are gone.
    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> store;
    // The recorder and the library below are given the same path: the app calls the engine through
    // one, and the test reads those calls back through the other.
    testing::RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<TavrixApp> app;
};

TEST_F(ShellTest, OpensOnLiveWithoutASongBoardUnderTheAppTitle) {
    EXPECT_EQ(app->windowTitle(), QStringLiteral("TAVRIX Rigwerk  Gig & Sound Station"));
    EXPECT_EQ(app->router().matchedLocation(), QStringLiteral("/live"));
    EXPECT_EQ(app->shell().selectedIndex(), 0);
    EXPECT_TRUE(app->shell().entryButton(0)->isChecked());
    auto* live = page<LiveDeckScreen>();
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->initialSongBoard(), nullptr);
    EXPECT_EQ(live->sourceShowId(), std::nullopt);
    EXPECT_EQ(live->sourceShowName(), std::nullopt);
    EXPECT_EQ(live->sourceShowScheduledAt(), std::nullopt);
    // The Live page created the engine and prepared it.
    ASSERT_NE(live->bridge(), nullptr);
    EXPECT_TRUE(live->bridge()->isPrepared());
    // Exactly one: opening the app must not create a second engine beside the one the Live page
    // uses.
    EXPECT_EQ(engineCalls("create"), 1u);
    const QStringList labels = {QStringLiteral("Live"), QStringLiteral("Studio"), QStringLiteral("Perfil"),
                                QStringLiteral("Ajustes")};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(app->shell().entryButton(i)->text(), labels[i]);
}

TEST_F(ShellTest, EntriesGoToTheirRoutesAndTheCurrentOneKeepsItsPage) {
    tap(1);
    EXPECT_NE(page<StudioDeckScreen>(), nullptr);
    EXPECT_EQ(app->shell().selectedIndex(), 1);
    tap(3);
    auto* settings = page<SettingsScreen>();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(app->shell().selectedIndex(), 3);
    // A second click on the current entry must not build the page again; the same pointer on the
    // next line shows that it was kept.
    tap(3);
    EXPECT_EQ(page<SettingsScreen>(), settings);
    EXPECT_TRUE(app->shell().entryButton(3)->isChecked());
    tap(2);
    EXPECT_NE(page<ProfileScreen>(), nullptr);
    EXPECT_EQ(app->shell().selectedIndex(), 2);
}

TEST_F(ShellTest, CreditsMarksLiveAndItsBackArrowOpensTheProfile) {
    app->router().go(QStringLiteral("/credits"));
    spinEventLoop();
    auto* credits = page<CreditsScreen>();
    ASSERT_NE(credits, nullptr);
    // Credits has no entry of its own, so the selection falls back to index 0.
    EXPECT_EQ(app->shell().selectedIndex(), 0);
    QTest::mouseClick(credits->backButton(), Qt::LeftButton);
    spinEventLoop();
    EXPECT_EQ(app->router().matchedLocation(), QStringLiteral("/profile"));
    app->router().go(QStringLiteral("/credits"));
    spinEventLoop();
    // Live is already marked here although Credits is on show, so the click has to navigate even
    // on an entry that looks selected.
    tap(0);
    EXPECT_EQ(app->router().matchedLocation(), QStringLiteral("/live"));
    EXPECT_NE(page<LiveDeckScreen>(), nullptr);
}

TEST_F(ShellTest, ASongBoardRequestReachesTheLivePageAndOtherExtrasAreIgnored) {
    // Leaves Live first, so that going to it with the request is a real change of route.
    tap(1);
    LiveSongBoardRequest request;
    request.showId = 42;
    request.showName = QStringLiteral("Show de sábado");
    request.scheduledAt = QDateTime(QDate(2025, 3, 1), QTime(21, 0));
    request.songBoard = std::make_shared<TavrixSongBoard>(TavrixSongBoard{QStringLiteral("1700000000000000"),
                                                                      QStringLiteral("Música 1"), {}});
    app->router().go(QStringLiteral("/live"), request);
    spinEventLoop();
    auto* live = page<LiveDeckScreen>();
    ASSERT_NE(live, nullptr);
    // Both sides are shared pointers, so this asks for the very board of the request, not an equal
    // copy.
    EXPECT_EQ(live->initialSongBoard(), request.songBoard);
    EXPECT_EQ(live->sourceShowId(), 42);
    EXPECT_EQ(live->sourceShowName(), QStringLiteral("Show de sábado"));
    EXPECT_EQ(live->sourceShowScheduledAt(), request.scheduledAt);

    // Any other extra is no new board: the page comes back on the show the player left, and loads
    // no board again.
    tap(1);
    // A string in the extra is not a LiveSongBoardRequest, so the initial board stays null, while
    // show 42 and the bank name "Música 1" remain from the earlier request.
    app->router().go(QStringLiteral("/live"), QStringLiteral("not a request"));
    spinEventLoop();
    live = page<LiveDeckScreen>();
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->initialSongBoard(), nullptr);
    EXPECT_EQ(live->sourceShowId(), 42);
    EXPECT_EQ(live->sourceShowName(), QStringLiteral("Show de sábado"));
    EXPECT_EQ(live->sourceShowScheduledAt(), request.scheduledAt);
    EXPECT_EQ(live->bankName(), QStringLiteral("Música 1"));
}

TEST_F(ShellTest, SettingsKeepsTheLiveEngineAndCreditsReleasesIt) {
    // Kept for the whole case, to tell the first engine from the one that a later Live page gets.
    auto engine = page<LiveDeckScreen>()->bridge();
    ASSERT_TRUE(engine->isPrepared());  // the Live page prepared it
    tap(3);
    auto* settings = page<SettingsScreen>();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->bridge(), engine);
    EXPECT_FALSE(engine->isDisposed());
    EXPECT_TRUE(engine->isPrepared());
    // Going from Live to Settings hands over the same bridge, so nothing may have been destroyed
    // yet.
    EXPECT_EQ(engineCalls("destroy"), 0u);

    app->router().go(QStringLiteral("/credits"));
    spinEventLoop();
    EXPECT_TRUE(engine->isDisposed());
    // Credits does not use the engine; once the event loop has run, the bridge is disposed and the
    // library has seen one "destroy".
    EXPECT_EQ(engineCalls("destroy"), 1u);

    tap(0);
    auto fresh = page<LiveDeckScreen>()->bridge();
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, engine);
    EXPECT_TRUE(fresh->isPrepared());  // prepared afresh by the new Live page
    // One prepare from the first Live page and one from the second. A third would mean that
    // Settings had prepared the shared engine again.
    EXPECT_EQ(engineCalls("prepare"), 2u);
    EXPECT_EQ(engineCalls("create"), 2u);
}

TEST_F(ShellTest, LanguageChangesTheSettingsTitleAtOnceButNotTheShellLabels) {
    tap(3);
    auto* settings = page<SettingsScreen>();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->titleText(), QStringLiteral("CONFIGURAÇÕES"));
    container->read(tavrixLocaleProvider)->setLocale(TavrixLocale::fr);
    // No event loop runs between the change of language and this check, so the title has to follow
    // within the setLocale call itself.
    EXPECT_EQ(settings->titleText(), QStringLiteral("PARAMÈTRES"));
    container->read(tavrixLocaleProvider)->setLocale(TavrixLocale::en);
    EXPECT_EQ(settings->titleText(), QStringLiteral("SETTINGS"));
    EXPECT_EQ(app->shell().entryButton(2)->text(), QStringLiteral("Perfil"));
    EXPECT_EQ(app->shell().entryButton(3)->text(), QStringLiteral("Ajustes"));
    // The profile page is opened after the switch to English, so its texts are expected in English
    // while the shell's labels stay in Portuguese.
    tap(2);
    auto* about = page<ProfileScreen>()->findChild<QPushButton*>(QStringLiteral("aboutItem"));
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->text(), QStringLiteral("About TAVRIX"));
    QTest::mouseClick(about, Qt::LeftButton);
    spinEventLoop();
    EXPECT_EQ(app->router().matchedLocation(), QStringLiteral("/credits"));
}

TEST_F(ShellTest, APushedPageCoversTheRoutedPageAndAnswersItsOpener) {
    auto* live = page<LiveDeckScreen>();
    ASSERT_NE(live, nullptr);
    AppShell& shell = app->shell();
    EXPECT_EQ(AppShell::of(live), &shell);
    std::vector<std::string> answers;
    // QPointer turns null when its widget is deleted, which lets the case see when the shell has
    // destroyed a page.
    QPointer<QWidget> first = new QWidget;
    QPointer<QWidget> second = new QWidget;
    // An empty answer is noted as "none". Any other has to hold a std::string, since any_cast
    // throws on another type; that is why the pops below pass std::string and not a bare literal.
    shell.push(first, [&](const std::any& a) { answers.push_back(a.has_value() ? std::any_cast<std::string>(a) : "none"); });
    shell.push(second, [&](const std::any& a) { answers.push_back(a.has_value() ? std::any_cast<std::string>(a) : "none"); });
    spinEventLoop();
    EXPECT_EQ(shell.topPage(), second.data());
    EXPECT_EQ(shell.pushedCount(), 2);
    EXPECT_EQ(AppShell::of(second), &shell);
    EXPECT_EQ(page<LiveDeckScreen>(), live);  // covered, not destroyed
    // Only the page on top can be popped. This refusal must leave the first page in place and not
    // run its callback, or "not on top" would turn up among the answers.
    EXPECT_FALSE(shell.pop(first, std::string("not on top")));
    EXPECT_TRUE(shell.pop(second, std::string("saved")));
    spinEventLoop();
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(shell.topPage(), first.data());
    // A new route drops what was pushed over the old one, with no answer.
    tap(1);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(shell.pushedCount(), 0);
    // The second page answered "saved" when popped. The first one's callback ran too when the
    // route changed, with an empty value, hence "none".
    EXPECT_EQ(answers, (std::vector<std::string>{"saved", "none"}));
    EXPECT_EQ(shell.topPage(), shell.currentPage());
    // With nothing pushed, pop reports false and leaves the routed page alone.
    EXPECT_FALSE(shell.pop());
}

// The names a screen reader finds on show under `node`: a node read as invisible is left out with
// everything under it.
void shellShowingNames(QAccessibleInterface* node, QStringList& out, int depth = 0) {
    // Stops at a missing or stale node, and below depth 64, so that a very deep or circular tree
    // cannot recurse without end.
    if (!node || !node->isValid() || depth > 64 || node->state().invisible) return;
    if (const QString name = node->text(QAccessible::Name); !name.isEmpty()) out << name;
    // Children follow their parent, depth first, so the names come out in tree order.
    for (int i = 0; i < node->childCount(); ++i) shellShowingNames(node->child(i), out, depth + 1);
}

// A pushed page takes the page under it out of what a screen reader reads; popped, it gives the
// focus back to the control that opened it.
TEST_F(ShellTest, ACoveredPageLeavesTheScreenReadersViewAndGetsItsFocusBack) {
    app->resize(1440, 900);
    app->show();
    app->activateWindow();
    // Keyboard focus is only given within an active window; without this wait the focus checks
    // below could fail for reasons unrelated to the shell.
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.get()));
    tap(3);
    auto* settings = page<SettingsScreen>();
    ASSERT_NE(settings, nullptr);
    QPushButton* opener = settings->audioSection()->toneLibraryButton();
    opener->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), opener);
    // Walks the tree afresh at each call, so the result shows what is visible at that moment.
    auto showing = [&] {
        QStringList names;
        shellShowingNames(QAccessible::queryAccessibleInterface(app.get()), names);
        return names;
    };
    EXPECT_TRUE(showing().contains(QStringLiteral("Audio Input")));
    // Opens the page from the keyboard, so the opener holds the focus at the moment it gets
    // covered.
    QTest::keyClick(opener, Qt::Key_Space);
    container->read(toneLibraryIrSourceProvider)->waitForIdle();
    spinEventLoop();
    ASSERT_EQ(app->shell().pushedCount(), 1);
    EXPECT_FALSE(showing().contains(QStringLiteral("Audio Input")));
    // A button without an accessible name is read by its text, so the check looks for whichever of
    // the two applies.
    EXPECT_FALSE(showing().contains(opener->accessibleName().isEmpty() ? opener->text() : opener->accessibleName()));
    ASSERT_TRUE(app->shell().pop());
    spinEventLoop();
    EXPECT_TRUE(showing().contains(QStringLiteral("Audio Input")));
    EXPECT_EQ(QApplication::focusWidget(), opener);
}

TEST_F(ShellTest, APagePushedByPathGetsTheExtraCoversTheRoutedPageAndAnswersItsOpener) {
    auto* live = page<LiveDeckScreen>();
    ASSERT_NE(live, nullptr);
    const auto router = container->read(appRouterProvider);
    std::any extraSeen;
    QPointer<QWidget> built;
    // The builder refers to locals of this case, so the path may be pushed only while the case
    // runs. It records the extra it was handed and the widget it made, to compare with what push
    // returns.
    router->addPushedPage(QStringLiteral("/test/covering"), [&](const std::any& extra) -> QWidget* {
        extraSeen = extra;
        built = new QWidget;
        return built.data();
    });
    int answers = 0;
    QWidget* pushed =
        router->push(live, QStringLiteral("/test/covering"), 7, [&answers](const std::any&) { ++answers; });
    spinEventLoop();
    ASSERT_TRUE(extraSeen.has_value());
    EXPECT_EQ(std::any_cast<int>(extraSeen), 7);
    ASSERT_FALSE(built.isNull());
    EXPECT_EQ(pushed, built.data());
    EXPECT_EQ(app->shell().topPage(), built.data());
    EXPECT_EQ(app->shell().pushedCount(), 1);
    EXPECT_EQ(page<LiveDeckScreen>(), live);
    ASSERT_TRUE(app->shell().pop());
    spinEventLoop();
    // A pop without a value still answers the opener, and does so once.
    EXPECT_EQ(answers, 1);
}

TEST(AppRouterPush, WithoutABuildersPageNothingIsPushedAndAMissingPathIsLogged) {
    struct Case {
        const char* path;
        std::any extra;
        std::vector<std::string> logged;
        bool appRouter = true;  // false: a container the app's router was not given to
    };
    // Each of the app's pushed pages that takes an extra takes only its own kind.
    const std::vector<Case> cases = {
        {"/test/missing", {}, {"TAVRIX ROUTER: nenhuma página para /test/missing"}},
        {"/test/nothing", {}, {}},
        {"/tone-match", std::any(42), {}},
        {"/live-setup", std::any(42), {}},
        {"/effect-match", std::any(42), {}},
        {"/tuner", std::any(42), {}},
        {"/song-presets", std::any(42), {}},
        {"/morph-editor", std::any(42), {}},
        {"/stage-desk", {}, {"TAVRIX ROUTER: nenhuma página para /stage-desk"}, false},
    };
    // Each case gets a fresh container and router, so a page registered for one cannot serve the
    // next.
    for (const Case& c : cases) {
        ProviderContainer container;
        if (c.appRouter) provideTavrixAppRouter(container);
        const auto router = container.read(appRouterProvider);
        // A path that is registered but whose builder returns null. Unlike an unknown path it logs
        // nothing, as happens with the app's own pages when they are given 42 as their extra.
        router->addPushedPage(QStringLiteral("/test/nothing"), [](const std::any&) -> QWidget* { return nullptr; });
        QWidget window;
        window.show();
        std::vector<std::string> logs;
        // The sink writes to a vector that lives for one pass of the loop, so it is taken out
        // again before that pass ends; a later log line would otherwise write to a dead vector.
        setTavrixConsoleSink([&logs](const QString& line) { logs.push_back(line.toStdString()); });
        // An EXPECT, so a failure goes on to the line that removes the sink; an ASSERT would
        // return with the sink still set.
        EXPECT_EQ(router->push(&window, QString::fromUtf8(c.path), c.extra), nullptr) << c.path;
        setTavrixConsoleSink({});
        // Nothing may be left behind under the opener, not even a page that was built and then
        // turned down.
        EXPECT_TRUE(window.findChildren<QWidget*>().isEmpty()) << c.path;
        EXPECT_EQ(logs, c.logged) << c.path;
    }
}

TEST(ShellSelection, FirstEntryMatchingTheLocationElseLive) {
    EXPECT_EQ(shellSelectedIndex(QStringLiteral("/live")), 0);
    EXPECT_EQ(shellSelectedIndex(QStringLiteral("/studio")), 1);
    EXPECT_EQ(shellSelectedIndex(QStringLiteral("/profile")), 2);
    EXPECT_EQ(shellSelectedIndex(QStringLiteral("/settings")), 3);
    // Neither /credits nor an unknown path belongs to an entry, and both give 0, the index of
    // Live.
    EXPECT_EQ(shellSelectedIndex(QStringLiteral("/credits")), 0);
    EXPECT_EQ(shellSelectedIndex(QStringLiteral("/nowhere")), 0);
}

TEST(DesignSystem, BrandMarkDrawsOurImageAtItsHeight) {
    TavrixBrandMark mark(44);
    ASSERT_FALSE(mark.image().isNull());
    EXPECT_EQ(mark.height(), 44);
    // The cast keeps the fraction: an image of 300 by 200 would give 1 with integer division, not
    // 1.5, and the expected width 44 instead of 66.
    const double aspect = static_cast<double>(mark.image().width()) / mark.image().height();
    // One pixel of tolerance, because the size hint is in whole pixels and the scaled width may
    // not be.
    EXPECT_NEAR(mark.sizeHint().width(), 44 * aspect, 1.0);
}

TEST(DesignSystem, PaletteAndTextRoles) {
    const auto& theme = TavrixTheme::dark();
    EXPECT_EQ(theme.palette().pageBackground, QColor(QStringLiteral("#0B0D12")));
    EXPECT_EQ(theme.palette().primary, QColor(QStringLiteral("#FF6A2B")));
    EXPECT_EQ(theme.palette().secondary, QColor(QStringLiteral("#2ED6C9")));
    EXPECT_EQ(theme.palette().surface, QColor(QStringLiteral("#1F242F")));
    EXPECT_EQ(theme.textStyle(TavrixTextRole::displayLarge).pixelSize, 32);
    EXPECT_EQ(theme.textStyle(TavrixTextRole::displayLarge).weight, 700);
    EXPECT_EQ(theme.textStyle(TavrixTextRole::bodyMedium).color, QColor(QStringLiteral("#9AA3B2")));
    EXPECT_EQ(theme.textStyle(TavrixTextRole::labelLarge).weight, 600);
    QLabel label;
    TavrixTheme::setTextRole(&label, TavrixTextRole::headlineMedium);
    // QFont gives -1 as its pixel size when the size was set in points, so this also shows that
    // the role sets it in pixels.
    EXPECT_EQ(label.font().pixelSize(), 28);
    // The role is also left on the widget as a property, under the name of its enumerator.
    EXPECT_EQ(label.property("textRole").toString(), QStringLiteral("headlineMedium"));
}

}  // namespace
}  // namespace tavrix
