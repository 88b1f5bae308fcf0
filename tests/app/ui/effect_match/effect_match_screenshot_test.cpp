// The effect match page on a real window system (run under Xvfb on the xcb platform by its own
// ctest entry), opened as a player does: the Live page's rig setup editor, "CLONAR EFEITOS";
// recorded in live mode on the stand-in engine up to its three effect cards. Writes
// effect_match.png (1440 x 900) and effect_match_column.png (the whole result column) into the
// build folder; then a chorus that moves the render away from the reference, left unmarked with
// its reason, at 1440 x 900 and 1024 x 680 (effect_match_unmarked_<size>.png).
#include "composition/app_router_provider.h"
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/effect_match/presentation/effect_match_screen.h"
#include "features/live_deck/presentation/live_deck_screen.h"
#include "features/presets/domain/tavrix_preset_values.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/rig_setup/presentation/live_setup_screen.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "support/app_theme.h"
#include "support/clipped_text.h"
#include "support/event_loop.h"
#include "support/recording_engine_control.h"

#include <QAccessible>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace tavrix {
namespace {

// Returns the first widget of type T that has not itself been hidden, or null. A child page counts
// even while its window is not on screen, because isHidden() ignores its ancestors. allWidgets()
// has no promised order, so with two such pages open either one may come back.
template <typename T>
T* effectShotShown() {
    for (QWidget* w : QApplication::allWidgets()) {
        if (auto* page = qobject_cast<T*>(w); page && !page->isHidden()) return page;
    }
    return nullptr;
}

// The name may be the button's text or its accessible name, so buttons that show no text can be
// found too. Hidden buttons are passed over, and null tells the caller that nothing on screen
// answers to the name.
QAbstractButton* effectShotButton(const QWidget& page, const QString& name) {
    for (auto* b : page.findChildren<QAbstractButton*>()) {
        if ((b->text() == name || b->accessibleName() == name) && b->isVisible()) return b;
    }
    return nullptr;
}

// Runs the event loop until `ready` (at most half a minute).
void effectShotWaitUntil(const std::function<bool()>& ready) {
    // 3000 rounds of 10 ms make the half minute. Each round runs a real event loop, so timers,
    // queued calls and painting go on while the test waits. `ready` is called again on every round
    // and must bear being repeated.
    for (int i = 0; i < 3000 && !ready(); ++i) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // This only records a failure and returns, so callers assert the state they need right after
    // the wait.
    EXPECT_TRUE(ready()) << "not reached";
}

TEST(EffectMatchScreenshot, PageOnAWindowSystem) {
    // Without the variable another platform skips the test. With it set, the same case fails, so
    // the entry meant to run on xcb cannot pass by skipping.
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        if (std::getenv("TAVRIX_REQUIRE_XCB")) FAIL() << "not on xcb: " << qPrintable(QGuiApplication::platformName());
        GTEST_SKIP() << "needs the xcb platform (its ctest entry runs it under Xvfb)";
    }
    const testing::ScopedAppTheme theme;
    testing::RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    recorder.reset();
    // The preset values are shared by the whole process. They are reset here and again at the end,
    // so that neither an earlier nor a later test sees this one's.
    TavrixPresetValues::resetSharedState();
    // Declared before the store and the vault that keep files in it, so the folder is removed only
    // after both are gone.
    QTemporaryDir dir;
    auto store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
    store->load();
    const auto vault = std::make_shared<TavrixPresetVault>(dir.path() + QStringLiteral("/vault"));
    // Opened from the recorder's own path, so what the recorder is told to answer is what the
    // app's bridge receives. The bridge override below holds a reference to this object, which
    // therefore has to outlive the container.
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    auto container = std::make_unique<ProviderContainer>();
    container->overrideWith(preferenceStoreProvider, [store](ProviderRef&) { return store; });
    provideTavrixAppRouter(*container);
    container->overrideWith(tavrixEngineBridgeProvider, [&library](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
    container->overrideWith(tavrixPresetVaultProvider, [vault](ProviderRef&) { return vault; });
    // The interface runs, the guitar on input 1, the reference on input 2; the engine finds a
    // dotted-eighth delay at 120 BPM, a chorus and a reverb, and compares them by rendering.
    recorder.setInput(2, 0, {0.5f, 0.2f});
    recorder.setText(testing::kTextStageInfo, "Alto-falantes\t2\tMicrofone\t2\tCOMPARTILHADO\t48000\t480\t10.0");
    recorder.setCaptureAvailable(480);
    // Figures from these lists come back in the texts checked below. At 120 BPM a beat lasts 500
    // ms, so 375 ms is three quarters of it, the dotted eighth. The fall from 9.4 to 3.1 dB is 6.3
    // / 9.4, shown as 67%.
    recorder.setEffectMatchAnswer({1, 375, 28, 22, 0, 6500, 90, 1, 0.9, 35, 30, 70, 0, 1, 2400, 20, 26, 0, 45, 7000, 150},
                                  {0.82, 0.64, 0.9, 0, 0, 120, 2, 0, 0, 14, 9.4, 3.1, 1});
    {
        // The screen takes a reference to the container, so it sits in a block of its own and is
        // destroyed before container.reset() below.
        LiveDeckScreen live(*container, nullptr, std::nullopt, std::nullopt, std::nullopt);
        live.resize(1440, 900);
        live.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&live));
        // Start-up includes background reading of the impulse responses. Each round waits for both
        // readers to be idle and then asks the screen, since a wait done once could miss work
        // queued later.
        effectShotWaitUntil([&] {
            container->read(toneLibraryIrSourceProvider)->waitForIdle();
            TavrixCabinetIrManager::waitForIdle(*container);
            return live.startUpFinished();
        });
        live.openLiveSetup();
        testing::spinEventLoop();
        auto* setup = effectShotShown<LiveSetupScreen>();
        ASSERT_NE(setup, nullptr);
        auto* open = setup->findChild<QPushButton*>(QStringLiteral("setupEffectMatch"));
        ASSERT_NE(open, nullptr);
        QTest::mouseClick(open, Qt::LeftButton);
        testing::spinEventLoop();
        auto* page = effectShotShown<EffectMatchScreen>();
        ASSERT_NE(page, nullptr);
        // The page's top-level window is sized, not the page, because the window is what gets
        // grabbed for the 1440 x 900 picture.
        QWidget* window = page->window();
        window->resize(1440, 900);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        testing::spinEventLoop();
        EffectMatchController& controller = page->controller();

        QAbstractButton* record = effectShotButton(*page, QStringLiteral("GRAVAR"));
        ASSERT_NE(record, nullptr);
        // A disabled button swallows the click, so this is asserted first and a refused recording
        // is not mistaken for a failed one.
        ASSERT_TRUE(record->isEnabled());
        QTest::mouseClick(record, Qt::LeftButton);
        testing::spinEventLoop();
        ASSERT_EQ(controller.phase(), EffectMatchPhase::recording) << controller.error().value_or(QString()).toStdString();
        // The engine reports the take complete at the next 100 ms poll.
        recorder.setToneMatchCapture(true, 2, 480, 960, 48000.0);
        // Waits for the end of both working phases and not for the result itself. An analysis that
        // fails thus ends the wait at once, and the assertion below prints the controller's error.
        effectShotWaitUntil([&] {
            return controller.phase() != EffectMatchPhase::recording && controller.phase() != EffectMatchPhase::analyzing;
        });
        ASSERT_EQ(controller.phase(), EffectMatchPhase::result) << controller.error().value_or(QString()).toStdString();
        testing::spinEventLoop();
        QTest::qWait(50);
        testing::spinEventLoop();

        QStringList texts;
        // isVisibleTo() gathers the labels the page would show, including those scrolled out of
        // sight, and leaves out those on hidden parts.
        for (QLabel* l : page->findChildren<QLabel*>()) {
            if (l->isVisibleTo(page)) texts << l->text();
        }
        for (const char* text : {"CLONAR EFEITOS", "Tempo 375,0 ms  (colcheia pontuada a 120 BPM)", "Diferença: 9,4 dB  →  3,1 dB  (67% menor)",
                                 "Damping 45%  ·  Corte de agudos 7,0 kHz  ·  de graves 150 Hz"}) {
            EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
        }
        EXPECT_FALSE(texts.contains(QStringLiteral("ainda não está disponível")));
        // Everything the result offers must be on screen and enabled: one switch per effect, the
        // two listening buttons and the button that applies the marked effects.
        for (const char* name : {"usar DELAY", "usar CHORUS", "usar REVERB", "ORIGINAL", "CLONADO", "USAR OS EFEITOS MARCADOS NO PRESET"}) {
            QAbstractButton* b = effectShotButton(*page, QString::fromUtf8(name));
            ASSERT_NE(b, nullptr) << name;
            EXPECT_TRUE(b->isEnabled()) << name;
        }
        EXPECT_THAT(testing::clippedTexts(*page), ::testing::IsEmpty());
        const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
        QDir().mkpath(folder);
        EXPECT_TRUE(window->grab().save(folder + QStringLiteral("/effect_match.png")));
        // Grabbing the scroll area's content widget draws its full height, including what the
        // viewport cuts off. The width limit passes over narrow scroll areas; if several wide ones
        // were visible, the last would overwrite the file.
        for (auto* scroll : page->findChildren<QScrollArea*>()) {
            if (scroll->isVisible() && scroll->widget() && scroll->width() > 500) {
                EXPECT_TRUE(scroll->widget()->grab().save(folder + QStringLiteral("/effect_match_column.png")));
            }
        }
        // Leaves in the reverse order of opening, running the event loop after each step. The
        // background readers are waited for while the container, through which they are reached,
        // still exists.
        page->close();
        testing::spinEventLoop();
        setup->leave();
        testing::spinEventLoop();
        container->read(toneLibraryIrSourceProvider)->waitForIdle();
        TavrixCabinetIrManager::waitForIdle(*container);
    }
    testing::spinEventLoop();
    // The container goes first, while the engine library its bridge refers to is alive. Only then
    // are the vault and the store finished, so writes begun during the teardown are covered and
    // the folder is still there for them.
    container.reset();
    EXPECT_TRUE(vault->waitForIdle());
    store->flush();
    TavrixPresetValues::resetSharedState();
}

// Asks nothing of a preset: the page's result is what is looked at.
class EffectShotQuietHost final : public EffectMatchHost {
public:
    // The same defaults on every call, so a page opened for one window size leaves nothing behind
    // for the next.
    EffectMatchParams current() override { return EffectMatchParams::defaults(); }
    void preview(const EffectMatchParams&) override {}
    std::optional<QString> apply(const EffectMatchParams&, bool, bool, bool) override { return std::nullopt; }
    void restore() override {}
    void suspend() override {}
};

// A reference that differs from the rig only by EQ, read as a chorus that takes the render further
// away (6,3 dB -> 7,4 dB): the card shows the chorus unmarked and why, at both window sizes.
TEST(EffectMatchScreenshot, UnmarkedChorusAtBothWindowSizes) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        if (std::getenv("TAVRIX_REQUIRE_XCB")) FAIL() << "not on xcb: " << qPrintable(QGuiApplication::platformName());
        GTEST_SKIP() << "needs the xcb platform (its ctest entry runs it under Xvfb)";
    }
    const testing::ScopedAppTheme theme;
    testing::RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    recorder.reset();
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    // No provider container here: bridge and cabinet manager are built by hand, and the end of the
    // test has to wind them down itself.
    std::shared_ptr<TavrixEngineBridge> bridge = TavrixEngineBridge::create(library);
    QTemporaryDir dir;
    auto store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
    TavrixCabinetIrManager cabinets(TavrixCabinetIrManager::Options{store, {}});
    recorder.setInput(2, 0, {0.5f, 0.2f});
    recorder.setText(testing::kTextStageInfo, "Alto-falantes\t2\tMicrofone\t2\tCOMPARTILHADO\t48000\t480\t10.0");
    recorder.setCaptureAvailable(480);
    // The last figures drive this test: 6.3 dB without the chorus and 7.4 dB with it, so marking
    // it would add 1.1 dB.
    recorder.setEffectMatchAnswer({0, 350, 35, 30, 0, 12000, 60, 1, 0.5, 9, 50, 70, 0, 0, 1800, 15, 30, 0, 40, 8000, 150},
                                  {0, 1.0, 0, 0, 0, 0, 0, 0, 0, 15.2, 6.3, 7.4, 1});
    const QString reason = QStringLiteral("Não marcado: aumenta a diferença (6,3 dB → 7,4 dB).");
    for (const QSize size : {QSize(1440, 900), QSize(1024, 680)}) {
        SCOPED_TRACE(size.width());
        // A new page and host for each size, over the same bridge and the same programmed answer,
        // so the two runs differ only in the room they have.
        EffectMatchScreen page(bridge, cabinets, std::make_shared<EffectShotQuietHost>());
        page.resize(size);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        EffectMatchController& controller = page.controller();
        controller.setSource(EffectMatchSource::live);
        controller.startRecording();
        ASSERT_EQ(controller.phase(), EffectMatchPhase::recording) << controller.error().value_or(QString()).toStdString();
        recorder.setToneMatchCapture(true, 2, 480, 960, 48000.0);
        effectShotWaitUntil([&] { return controller.phase() == EffectMatchPhase::result; });
        ASSERT_EQ(controller.phase(), EffectMatchPhase::result) << controller.error().value_or(QString()).toStdString();
        testing::spinEventLoop();
        // Nobody has touched the switch yet: the controller itself left the chorus unmarked when
        // the result came in.
        EXPECT_FALSE(controller.useChorus());

        QLabel* why = nullptr;
        for (QLabel* l : page.findChildren<QLabel*>()) {
            if (l->isVisibleTo(&page) && l->text() == reason) why = l;
        }
        ASSERT_NE(why, nullptr);
        // The reason can lie below the fold, above all at 680 pixels high. It is scrolled into
        // view with a 40 pixel margin, which the on-screen check and the window picture both rely
        // on.
        for (auto* scroll : page.findChildren<QScrollArea*>()) {
            if (scroll->isVisible() && scroll->widget() && scroll->widget()->isAncestorOf(why)) scroll->ensureWidgetVisible(why, 0, 40);
        }
        testing::spinEventLoop();
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(why);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->text(QAccessible::Name), reason);
        EXPECT_EQ(read->role(), QAccessible::StaticText);
        EXPECT_FALSE(read->state().invisible);
        // The label's rectangle is mapped into the page's coordinates and must fit entirely, so a
        // line cut at the window's edge fails.
        EXPECT_TRUE(page.rect().contains(QRect(why->mapTo(&page, QPoint(0, 0)), why->size()))) << "the line is on screen";
        QAbstractButton* use = effectShotButton(page, QStringLiteral("usar CHORUS"));
        ASSERT_NE(use, nullptr);
        EXPECT_FALSE(use->isChecked());
        // With the chorus unmarked no effect is chosen, so there is nothing to apply and the
        // button stays disabled.
        QAbstractButton* apply = effectShotButton(page, QStringLiteral("USAR OS EFEITOS MARCADOS NO PRESET"));
        ASSERT_NE(apply, nullptr);
        EXPECT_FALSE(apply->isEnabled());
        EXPECT_THAT(testing::clippedTexts(page), ::testing::IsEmpty());

        const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
        QDir().mkpath(folder);
        const QString name = QStringLiteral("/effect_match_unmarked_%1x%2").arg(size.width()).arg(size.height());
        EXPECT_TRUE(page.grab().save(folder + name + QStringLiteral(".png")));
        for (auto* scroll : page.findChildren<QScrollArea*>()) {
            if (scroll->isVisible() && scroll->widget() && scroll->widget()->isAncestorOf(why)) {
                EXPECT_TRUE(scroll->widget()->grab().save(folder + name + QStringLiteral("_column.png")));
            }
        }
    }
    testing::spinEventLoop();
    // The cabinet work is waited for before the bridge is disposed of, so none of it is still
    // running at that point.
    cabinets.waitForIdle();
    bridge->dispose();
}

}  // namespace
}  // namespace tavrix
