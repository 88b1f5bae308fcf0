/*
 * Exercises the phaser and Rack 80 effect sheets through mouse, keyboard, wheel and accessibility
 * calls, against an engine that records what it is sent. A test moves a control and then compares
 * the held settings, the recorded engine calls, the change reports and the text on the sheet. The
 * phaser's settings live in a controller the fixture owns, while the rack's are static in
 * Rack80State and have to be reset around each test. Free helpers find children by object name and
 * check the geometry, the labels and the keyboard access of both sheets alike. Where exact calls
 * matter, the recorder is reset just before the step, so that the list holds nothing older.
 */
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_theme.h"
#include "features/effects/application/rack80_state.h"
#include "features/effects/application/tavrix_phaser_controller.h"
#include "page_kit/effect_sheet_style.h"
#include "page_kit/phaser_panel.h"
#include "page_kit/rack80_sheet.h"
#include "support/app_theme.h"
#include "support/clipped_text.h"
#include "support/recording_bridge_fixture.h"
#include "support/event_loop.h"
#include "support/wheel_probe.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

using Json = TavrixJsonMap;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Searches the whole tree below `root`. It uses EXPECT because ASSERT cannot leave a function that
// returns a value; an unknown name is therefore reported with its spelling and null is returned.
template <typename T>
T* child(QWidget& root, const char* name) {
    T* found = root.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// An absent label gives an empty string, so the comparison in the test fails with a message
// instead of a crash.
QString text(QWidget& root, const char* name) {
    auto* l = child<QLabel>(root, name);
    return l ? l->text() : QString();
}

// The window sizes a guitarist opens the effect sheets at: a laptop's and a small window.
const QSize kWindowSizes[] = {{1440, 900}, {1024, 640}};

QString sizeName(const QSize& size) { return QStringLiteral("%1x%2").arg(size.width()).arg(size.height()); }

// A shown dark page of `size`, as the Live page is when a sheet opens over it.
std::unique_ptr<QWidget> darkPage(const QSize& size) {
    // The theme is set on the application, not on the page, because a sheet is a window of its own
    // and has to be dark as well.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) TavrixTheme::dark().apply(*app);
    auto page = std::make_unique<QWidget>();
    page->setObjectName(QStringLiteral("tavrixPage"));
    page->resize(size);
    page->show();
    return page;
}

// The sheet frame across the bottom of the window below its header, nothing to scroll, every text
// whole, its switch the design system's and every button styled; a screenshot goes to `file`.
void expectWholeSheet(QWidget& page, QDialog* sheet, const char* switchName, const QString& file) {
    // An ASSERT leaves only this helper, not the test that called it. Callers therefore check the
    // sheet for null again before they use it.
    ASSERT_NE(sheet, nullptr);
    testing::spinEventLoop();
    const std::string where = file.toStdString();
    EXPECT_EQ(sheet->objectName(), QStringLiteral("tavrixSheet")) << where;
    EXPECT_TRUE(sheet->isModal()) << where;
    EXPECT_FALSE(sheet->accessibleName().isEmpty()) << where;
    // The sheet is as wide as the page and shorter, and their bottom edges meet, which leaves the
    // header in view. Both are top-level windows, so their geometries share the screen's
    // coordinates.
    EXPECT_EQ(sheet->width(), page.width()) << where;
    EXPECT_LT(sheet->height(), page.height()) << where;
    EXPECT_EQ(sheet->geometry().bottom(), page.geometry().bottom()) << where;  // a bottom sheet
    auto* scroll = sheet->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr) << where;
    // A visible scroll bar would mean the content does not fit, even at the smaller window size.
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible()) << where;
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << where;
    for (QLabel* l : sheet->findChildren<QLabel*>()) {
        if (!l->isVisible() || l->text().isEmpty()) continue;
        const std::string label = where + ": " + l->text().toStdString();
        // A wrapped label is measured by the height it needs at its actual width, as its size hint
        // assumes a width of its own choosing. An unwrapped one has to get its full hint in both
        // directions.
        if (l->wordWrap()) {
            EXPECT_LE(l->heightForWidth(l->width()), l->height()) << label;
        } else {
            EXPECT_LE(l->sizeHint().width(), l->width()) << label;
            EXPECT_LE(l->sizeHint().height(), l->height()) << label;
        }
    }
    auto* onSwitch = sheet->findChild<TavrixSwitchRow*>(QString::fromLatin1(switchName));
    ASSERT_NE(onSwitch, nullptr) << where;
    EXPECT_FALSE(onSwitch->accessibleName().isEmpty()) << where;
    for (QAbstractButton* b : sheet->findChildren<QAbstractButton*>()) {
        // Check boxes, the switch rows among them, are not asked for a style sheet. Any other
        // button needs one of its own unless it is an EffectTile.
        if (qobject_cast<QCheckBox*>(b) != nullptr) continue;
        EXPECT_TRUE(!b->styleSheet().isEmpty() || qobject_cast<effect_sheet_detail::EffectTile*>(b) != nullptr)
            << where << ": " << b->objectName().toStdString();
    }
    EXPECT_THAT(testing::clippedTexts(*sheet), ::testing::IsEmpty()) << where;
    // The checks above that use EXPECT do not stop the helper, so a sheet that fails one of them
    // still leaves its picture to look at.
    const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    EXPECT_TRUE(sheet->grab().save(folder + QLatin1Char('/') + file)) << where;
}

// The sheet's on switch is reached by Tab from the sheet and switched by Space and by Enter.
void expectOnSwitchByKeyboard(QDialog* sheet, const char* switchName, const std::function<bool()>& on) {
    ASSERT_NE(sheet, nullptr);
    // Keyboard focus exists only in the active window; until the sheet is active, focusWidget()
    // could be null or belong to another window.
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    auto* onSwitch = child<TavrixSwitchRow>(*sheet, switchName);
    ASSERT_NE(onSwitch, nullptr);
    sheet->setFocus(Qt::OtherFocusReason);
    bool reached = false;
    // Tab order runs in a circle, so a switch outside it would never be reached. The limit of 40
    // steps turns that into a failure instead of an endless loop.
    for (int step = 0; step < 40 && !reached; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached = QApplication::focusWidget() == onSwitch;
    }
    ASSERT_TRUE(reached);
    // Compared with the state found, so the helper works whether the effect starts on or off.
    // Space flips it and Enter flips it back, leaving it as it was.
    const bool was = on();
    QTest::keyClick(onSwitch, Qt::Key_Space);
    EXPECT_NE(on(), was);
    QTest::keyClick(onSwitch, Qt::Key_Return);
    EXPECT_EQ(on(), was);
    // In a dialog Enter can also press a default button; the sheet still being open shows that the
    // switch took the key for itself.
    EXPECT_TRUE(sheet->isVisible());
}

// Joins a real controller to the recording bridge and puts a panel on top. Each settings map the
// controller reports is kept in `reported`, and the panel reads the time from `now`, so tap tests
// need no real waiting.
class PhaserPanelTest : public testing::RecordingBridgeTest {
protected:
    void SetUp() override {
        RecordingBridgeTest::SetUp();
        controller = std::make_unique<TavrixPhaserController>([this]() -> TavrixEngineBridge& { return *bridge; },
                                                              [this](const Json& map) { reported.push_back(map); });
        panel = std::make_unique<PhaserPanel>(*controller, [this] { return now; });
    }
    void TearDown() override {
        // The panel holds a reference to the controller, and the controller reaches the base
        // fixture's bridge, so they are taken down in that order and before the base.
        panel.reset();
        controller.reset();
        RecordingBridgeTest::TearDown();
    }
    const TavrixPhaserSettings& s() const { return controller->settings(); }

    std::unique_ptr<TavrixPhaserController> controller;
    std::unique_ptr<PhaserPanel> panel;
    std::vector<Json> reported;
    // The panel's clock, in milliseconds: taps 500 apart come out as 2 Hz below.
    qint64 now = 0;
};

// Picking a voice is one step for the user: it switches the phaser on, loads the voice's values,
// sends them all to the engine and marks a single tile.
TEST_F(PhaserPanelTest, SwitchAndVoiceTilesGoThroughUpdate) {
    EXPECT_EQ(text(*panel, "phaserState"), QStringLiteral("DESLIGADO"));
    QTest::mouseClick(child<QPushButton>(*panel, "phaserVoice_espacial"), Qt::LeftButton);
    EXPECT_TRUE(s().on);  // a tile switches the phaser on
    EXPECT_EQ(s().voice, "espacial");
    EXPECT_EQ(s().stages, 8);
    EXPECT_EQ(calls().size(), 12u);  // the whole set and the node state
    EXPECT_EQ(calls().back(), "node_state 12 0");
    EXPECT_EQ(text(*panel, "phaserState"), QStringLiteral("LIGADO"));
    EXPECT_TRUE(child<QPushButton>(*panel, "phaserVoice_espacial")->isChecked());
    EXPECT_FALSE(child<QPushButton>(*panel, "phaserVoice_classico")->isChecked());
    // Twelve engine calls, yet one report: whoever listens hears of the finished change and not of
    // its parts.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0]["voice"], "espacial");

    child<QCheckBox>(*panel, "phaserOn")->setChecked(false);
    EXPECT_FALSE(s().on);
    // The last figure of the node state follows the switch: 0 when it is on, as above, and 2 when
    // it is off.
    EXPECT_EQ(calls().back(), "node_state 12 2");
    // Back to the voice's values leaves the switch alone.
    child<QSlider>(*panel, "phaserLevel")->setValue(-50);
    // The level slider counts tenths of a decibel, so position -50 is -5.0 dB.
    EXPECT_EQ(s().levelDb, -5.0);
    EXPECT_EQ(text(*panel, "phaserLevelValue"), QStringLiteral("-5.0 dB"));
    QTest::mouseClick(child<QPushButton>(*panel, "phaserVoiceReset"), Qt::LeftButton);
    // 1.3 dB is the level of the voice picked above. The reset brings it back, while the phaser
    // stays off as the switch left it.
    EXPECT_EQ(s().levelDb, 1.3);
    EXPECT_FALSE(s().on);
    EXPECT_EQ(text(*panel, "phaserLevelValue"), QStringLiteral("+1.3 dB"));
}

TEST_F(PhaserPanelTest, SlidersTextsAndTheRangeRule) {
    EXPECT_EQ(text(*panel, "phaserRateValue"), QStringLiteral("1.0 Hz"));
    EXPECT_EQ(text(*panel, "phaserRateHint"), QStringLiteral("60 ciclos por minuto"));
    child<QSlider>(*panel, "phaserRate")->setValue(301);  // log10 of the rate, in thousandths
    // 10 to the power 0.301 is 1.99986, hence the tolerance; the label rounds it to 2.0.
    EXPECT_NEAR(s().rateHz, 2.0, 1e-3);
    EXPECT_EQ(text(*panel, "phaserRateValue"), QStringLiteral("2.0 Hz"));
    EXPECT_EQ(text(*panel, "phaserRateHint"), QStringLiteral("120 ciclos por minuto"));
    child<QSlider>(*panel, "phaserRate")->setValue(-500);
    // Position -500 is 10 to the power -0.5, about 0.316 Hz. Below 1 Hz the text takes a second
    // decimal, as one would be too coarse there.
    EXPECT_EQ(text(*panel, "phaserRateValue"), QStringLiteral("0.32 Hz"));
    child<QSlider>(*panel, "phaserMix")->setValue(420);
    EXPECT_EQ(text(*panel, "phaserMixValue"), QStringLiteral("42%"));
    child<QSlider>(*panel, "phaserFeedback")->setValue(-450);
    // Mix and feedback count in thousandths, so -450 is held as -0.45 and shown as -45%.
    EXPECT_EQ(s().feedback, -0.45);
    EXPECT_EQ(text(*panel, "phaserFeedbackValue"), QStringLiteral("-45%"));

    child<QSlider>(*panel, "phaserMinHz")->setValue(1800);
    EXPECT_EQ(s().minHz, 1800);
    EXPECT_EQ(s().maxHz, 1200);  // the minimum is not held below the maximum
    child<QSlider>(*panel, "phaserMaxHz")->setValue(2000);
    // The gap is enforced when the maximum moves. With the minimum at 1800, asking for 2000 gives
    // 2700, and the text shows the value held, not the one asked for.
    EXPECT_EQ(s().maxHz, 2700);
    EXPECT_EQ(text(*panel, "phaserMaxHzValue"), QStringLiteral("2700 Hz"));

    QTest::mouseClick(child<QPushButton>(*panel, "phaserStages6"), Qt::LeftButton);
    EXPECT_EQ(s().stages, 6);
    QTest::mouseClick(child<QPushButton>(*panel, "phaserTriangle"), Qt::LeftButton);
    EXPECT_TRUE(s().triangle);
    EXPECT_FALSE(child<QPushButton>(*panel, "phaserSine")->isChecked());
    child<QCheckBox>(*panel, "phaserColor")->setChecked(true);
    EXPECT_TRUE(s().color);
    // Two moves of the rate and one each of mix, feedback, minimum, maximum, stages, wave and
    // colour make nine. The corrected maximum did not cause a second report.
    EXPECT_EQ(reported.size(), 9u);  // every control reported once
    // The panel is never shown in this test, so isVisible() would be false in any case;
    // isVisibleTo() asks whether the fine controls would appear with it.
    EXPECT_FALSE(child<QWidget>(*panel, "phaserFine")->isVisibleTo(panel.get()));
    child<QToolButton>(*panel, "phaserFineToggle")->setChecked(true);
    EXPECT_TRUE(child<QWidget>(*panel, "phaserFine")->isVisibleTo(panel.get()));
}

// A screen reader hears each slider's value as the sheet shows it, with its unit, not the slider's
// position (VELOCIDADE 0 of -1301..1000 beside "1.0 Hz"); setting it moves the slider as a drag does.
TEST_F(PhaserPanelTest, EachSliderReadsTheValueTheSheetShows) {
    // `position` is in the slider's own units and `number` in the unit shown: depth 250 reads as
    // 25, level -35 as -3.5, and the rate goes through its logarithm, where 0 is 1 Hz.
    const struct {
        const char* slider;
        int position;
        double number;
        const char* shown;
    } cases[] = {
        {"phaserRate", 0, 1.0, "1.0 Hz"},
        {"phaserRate", 301, 2.0, "2.0 Hz"},
        {"phaserDepth", 250, 25, "25%"},
        {"phaserMix", 420, 42, "42%"},
        {"phaserFeedback", -450, -45, "-45%"},
        {"phaserMinHz", 300, 300, "300 Hz"},
        {"phaserLevel", -35, -3.5, "-3.5 dB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.slider) + " " + std::to_string(c.position));
        auto* slider = child<QSlider>(*panel, c.slider);
        ASSERT_NE(slider, nullptr);
        slider->setValue(c.position);
        // Relies on the naming rule that a slider's label carries the slider's name followed by
        // "Value".
        EXPECT_EQ(text(*panel, (std::string(c.slider) + "Value").c_str()), QString::fromUtf8(c.shown));
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(slider);
        ASSERT_NE(read, nullptr);
        ASSERT_NE(read->valueInterface(), nullptr);
        EXPECT_EQ(read->text(QAccessible::Description), QString::fromUtf8(c.shown));
        // The margin is 0.2% of the value, since whole slider positions cannot hit every number:
        // 301 gives 1.99986 where 2.0 is expected. The small constant keeps the margin above zero.
        EXPECT_NEAR(read->valueInterface()->currentValue().toDouble(), c.number, std::abs(c.number) * 2e-3 + 1e-9);
    }
    QAccessibleInterface* rate = QAccessible::queryAccessibleInterface(child<QSlider>(*panel, "phaserRate"));
    // The ends are converted as well: -1301 is 10 to the power -1.301, about 0.05 Hz, and 1000 is
    // 10 Hz.
    EXPECT_NEAR(rate->valueInterface()->minimumValue().toDouble(), 0.05, 1e-3);
    EXPECT_NEAR(rate->valueInterface()->maximumValue().toDouble(), 10.0, 1e-9);
    // The reader sets hertz, not a position. The base-10 logarithm of 0.5 is about -0.301, so the
    // slider goes to -301, which reads back as 0.50 Hz.
    rate->valueInterface()->setCurrentValue(0.5);
    EXPECT_NEAR(s().rateHz, 0.5, 1e-3);
    EXPECT_EQ(rate->text(QAccessible::Description), QStringLiteral("0.50 Hz"));
}

TEST_F(PhaserPanelTest, TapTempoAndRestart) {
    // Four taps 500 ms apart are two per second, so the rate becomes 2 Hz.
    for (qint64 t : {0, 500, 1000, 1500}) {
        now = t;
        panel->tap();
    }
    EXPECT_DOUBLE_EQ(s().rateHz, 2.0);
    const size_t before = reported.size();
    now = 4500;  // a long gap starts over and changes nothing
    panel->tap();
    // The tap at 4500 comes 3 seconds after the last one. It counts as the first of a new series,
    // and one tap alone gives no interval to set a rate from.
    EXPECT_EQ(panel->tapCount(), 1);
    EXPECT_EQ(reported.size(), before);
    EXPECT_DOUBLE_EQ(s().rateHz, 2.0);
    // Drops the calls made by the taps, so the list shows that the restart sends one command and
    // nothing else.
    recorder.reset();
    QTest::mouseClick(child<QPushButton>(*panel, "phaserRestart"), Qt::LeftButton);
    EXPECT_THAT(calls(), ElementsAre("enqueue 14 10 0"));
}

TEST_F(PhaserPanelTest, SheetShowsThePanelAndFollowsTheController) {
    QWidget page;
    page.resize(400, 800);
    bool closed = false;
    QDialog* sheet = showPhaserSheet(&page, *controller, [&closed] { closed = true; });
    ASSERT_NE(sheet, nullptr);
    // On a page 800 high the sheet takes 720, which leaves 80 pixels of the page above it.
    EXPECT_EQ(sheet->height(), 720);
    // The preset reaches the controller from outside while the sheet is open. The sheet has to
    // redraw itself, although none of its own controls was touched.
    controller->onPresetApplied(Json{{"on", true}, {"voice", "groove"}});
    EXPECT_EQ(text(*sheet, "phaserState"), QStringLiteral("LIGADO"));
    EXPECT_TRUE(child<QPushButton>(*sheet, "phaserVoice_groove")->isChecked());
    sheet->reject();
    testing::spinEventLoop();
    EXPECT_TRUE(closed);
}

TEST_F(PhaserPanelTest, TheOnSwitchIsReachedAndSwitchedByTheKeyboard) {
    auto page = darkPage({1024, 640});
    QDialog* sheet = showPhaserSheet(page.get(), *controller);
    expectOnSwitchByKeyboard(sheet, "phaserOn", [this] { return s().on; });
    // The helper's assertions end only the helper, so this line is reached even when no sheet was
    // opened.
    if (sheet) sheet->reject();
    testing::spinEventLoop();
}

TEST_F(PhaserPanelTest, TheWheelScrollsTheSheetOverUnfocusedSliders) {
    QWidget page;
    page.resize(700, 300);  // a short sheet, so it has room to scroll
    page.show();
    QDialog* sheet = showPhaserSheet(&page, *controller);
    ASSERT_NE(sheet, nullptr);
    testing::spinEventLoop();
    auto* rate = child<QSlider>(*sheet, "phaserRate");
    auto* depth = child<QSlider>(*sheet, "phaserDepth");
    // The sliders, what the controller holds and reported, and what reached the engine.
    const auto state = [&] {
        std::ostringstream out;
        out << rate->value() << " " << depth->value() << " " << s().rateHz << " " << s().depth << " "
            << reported.size();
        for (const auto& call : calls()) out << " | " << call;
        return out.str();
    };
    testing::expectUnfocusedControlsScrollThePage(sheet->findChild<QScrollArea*>(),
                                                  {{"rate", rate, state}, {"depth", depth, state}});
    sheet->reject();
    testing::spinEventLoop();
}

TEST_F(PhaserPanelTest, OpensAsAWholeBottomSheetBelowThePageHeader) {
    // Applied before the sheet opens, so the switch has to take its first position from the
    // controller.
    controller->onPresetApplied(Json{{"on", true}, {"voice", "groove"}});
    for (const QSize& size : kWindowSizes) {
        auto page = darkPage(size);
        QDialog* sheet = showPhaserSheet(page.get(), *controller);
        expectWholeSheet(*page, sheet, "phaserOn", QStringLiteral("phaser_sheet_%1.png").arg(sizeName(size)));
        // The helper has already recorded the failure; going on lets the other window size be
        // checked too.
        if (sheet == nullptr) continue;
        EXPECT_TRUE(child<QCheckBox>(*sheet, "phaserOn")->isChecked());
        sheet->reject();
        testing::spinEventLoop();
    }
}

// No controller here: the panel works straight on the static Rack80State. `changes` counts the
// reports of a changed state, and `now` is the clock for the tap tempo.
class Rack80SheetTest : public testing::RecordingBridgeTest {
protected:
    void SetUp() override {
        RecordingBridgeTest::SetUp();
        // Reset before the panel is built, so its first texts come from the defaults and not from
        // what another test left in the static state.
        Rack80State::reset();
        panel = std::make_unique<Rack80Panel>([this]() -> TavrixEngineBridge& { return *bridge; },
                                              [this] { ++changes; }, [this] { return now; });
    }
    void TearDown() override {
        panel.reset();
        Rack80State::reset();
        RecordingBridgeTest::TearDown();
    }
    std::unique_ptr<Rack80Panel> panel;
    int changes = 0;
    qint64 now = 0;
};

TEST_F(Rack80SheetTest, ItsCheckBoxesAreTheDesignSystemsAndReadWhenOff) {
    const testing::ScopedAppTheme theme;
    panel->resize(720, 600);
    panel->show();
    testing::spinEventLoop();
    for (const char* name : {"rack80Mute", "rack80Glide"}) {
        SCOPED_TRACE(name);
        auto* box = panel->findChild<QCheckBox*>(QString::fromLatin1(name));
        ASSERT_NE(box, nullptr);
        {
            // Unchecks the box without its signals, so only its look changes and no command goes
            // to the engine.
            const QSignalBlocker quiet(box);
            box->setChecked(false);
        }
        QStyleOptionButton option;
        option.initFrom(box);
        // The style is asked where it draws the indicator, in the box's own coordinates, so the
        // pixel count below leaves out the label beside it.
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        EXPECT_GE(indicator.width(), 20);
        // The unchecked box stands out from the sheet: some of its outline is far lighter than the page.
        const QImage shot = box->grab().toImage();
        int light = 0;
        for (int y = indicator.top(); y <= indicator.bottom(); ++y) {
            for (int x = indicator.left(); x <= indicator.right(); ++x) light += shot.pixelColor(x, y).lightness() > 120 ? 1 : 0;
        }
        // A one-pixel outline around a 20 pixel square has 76 pixels, so 30 light ones amount to
        // some 40% of it. Antialiased corners do not fail the test, but an outline that blends
        // into the sheet does.
        EXPECT_GE(light, 30);
    }
}

TEST_F(Rack80SheetTest, ControlsDriveTheEngineAndReport) {
    EXPECT_EQ(text(*panel, "rack80State"), QStringLiteral("DESLIGADO"));
    EXPECT_EQ(text(*panel, "rack80Tempo"), QStringLiteral("120 BPM"));
    EXPECT_EQ(text(*panel, "rack80MixValue"), QStringLiteral("100%"));
    // The rack starts switched off with a preset already chosen, the one at index 13.
    EXPECT_TRUE(child<QPushButton>(*panel, "rack80Preset13")->isChecked());
    EXPECT_EQ(child<QPushButton>(*panel, "rack80Preset0")->text(),
              QStringLiteral("1. Circular 80\necos girando no estereo (receita do rack)"));

    child<QCheckBox>(*panel, "rack80Mute")->setChecked(false);
    EXPECT_THAT(calls(), ElementsAre("rack80_mute 0"));
    recorder.reset();
    QTest::mouseClick(child<QPushButton>(*panel, "rack80Preset3"), Qt::LeftButton);
    // Choosing a preset also switches the rack on. The mute goes along with its present value, 0,
    // because the box was unchecked just before.
    EXPECT_THAT(calls(), ElementsAre("enqueue 12 0 3", "rack80_mute 0", "node_state 10 0"));
    EXPECT_EQ(text(*panel, "rack80State"), QStringLiteral("LIGADO"));
    EXPECT_TRUE(child<QCheckBox>(*panel, "rack80On")->isChecked());
    recorder.reset();
    child<QCheckBox>(*panel, "rack80Mute")->setChecked(true);
    EXPECT_THAT(calls(), ElementsAre("rack80_mute 1"));

    recorder.reset();
    child<QSlider>(*panel, "rack80Mix")->setValue(65);
    // The slider counts whole percents while the state holds a factor, so 65 becomes 0.65.
    EXPECT_EQ(Rack80State::mix, 0.65);
    EXPECT_EQ(text(*panel, "rack80MixValue"), QStringLiteral("65%"));
    child<QCheckBox>(*panel, "rack80Glide")->setChecked(true);
    QTest::mouseClick(child<QPushButton>(*panel, "rack80Plus"), Qt::LeftButton);
    // One call for each control, in the order used: mix, glide, then tempo. The second figure
    // tells them apart, and the plus button sends the new tempo, 121, not the step.
    EXPECT_THAT(calls(), ElementsAre("enqueue 12 1 0.65", "enqueue 12 3 1", "enqueue 12 2 121"));
    EXPECT_EQ(text(*panel, "rack80Tempo"), QStringLiteral("121 BPM"));
    const int before = changes;
    recorder.reset();
    QTest::mouseClick(child<QPushButton>(*panel, "rack80Clear"), Qt::LeftButton);
    EXPECT_THAT(calls(), ElementsAre("enqueue 12 4 1"));
    EXPECT_EQ(changes, before);  // no state change, no report
    child<QCheckBox>(*panel, "rack80On")->setChecked(false);
    EXPECT_FALSE(Rack80State::on);
    EXPECT_EQ(changes, before + 1);
    // Switching off clears only `on`; preset, mix, tempo, mute and glide stay as the steps above
    // left them.
    EXPECT_EQ(Rack80State::toJson(), Json::parse(R"({"on": false, "preset": 3, "mix": 0.65, "bpm": 121.0,
                                                     "muteTavrixFx": true, "glide": true})"));
}

TEST_F(Rack80SheetTest, TheMixReadsAsThePercentTheSheetShows) {
    auto* mix = child<QSlider>(*panel, "rack80Mix");
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(mix);
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->valueInterface(), nullptr);
    EXPECT_EQ(node->role(), QAccessible::Slider);
    EXPECT_EQ(node->valueInterface()->minimumValue().toInt(), 0);
    EXPECT_EQ(node->valueInterface()->maximumValue().toInt(), 200);
    EXPECT_EQ(node->valueInterface()->minimumStepSize().toInt(), 5);
    // 0.33 is off the 5% grid: a value already in the state is shown as it is, and only what the
    // user enters is rounded to the grid.
    for (const double value : {1.0, 0.65, 0.33, 2.0, 0.0}) {
        SCOPED_TRACE(value);
        Rack80State::mix = value;
        panel->refresh();
        EXPECT_EQ(node->text(QAccessible::Value) + QStringLiteral("%"), text(*panel, "rack80MixValue"));
        // Rounded, because a factor times 100 can land a hair below the whole number, and cutting
        // it off would then lose one percent.
        EXPECT_EQ(node->valueInterface()->currentValue().toInt(), std::lround(value * 100));
        // With its unit, as a screen reader on Linux hears it after the name.
        EXPECT_EQ(node->text(QAccessible::Description), text(*panel, "rack80MixValue"));
    }
    // Set from the reader or the keyboard, the mix lands on its 5 % grid.
    recorder.reset();
    node->valueInterface()->setCurrentValue(67);
    // 67 lies nearer to 65 than to 70, so the state, the text and the reader all settle on 65. One
    // step to the right then adds 5.
    EXPECT_EQ(Rack80State::mix, 0.65);
    EXPECT_EQ(text(*panel, "rack80MixValue"), QStringLiteral("65%"));
    EXPECT_EQ(node->valueInterface()->currentValue().toInt(), 65);
    QTest::keyClick(mix, Qt::Key_Right);
    EXPECT_EQ(Rack80State::mix, 0.7);
    EXPECT_EQ(node->text(QAccessible::Value), QStringLiteral("70"));
    // One call per change with the rounded value; the 67 asked for never reaches the engine.
    EXPECT_THAT(calls(), ElementsAre("enqueue 12 1 0.65", "enqueue 12 1 0.7"));
}

// The tempo's "−" and "+" read as what they do, in the stage desk's words, and their press does it.
TEST_F(Rack80SheetTest, TheTempoButtonsAreNamedByWhatTheyDo) {
    // The rows depend on their order: plus takes the default of 120 to 121, and minus starts from
    // there and returns to 120.
    const struct {
        const char* button;
        const char* name;
        double bpm;
    } cases[] = {{"rack80Plus", "Mais 1 BPM", 121}, {"rack80Minus", "Menos 1 BPM", 120}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(child<QPushButton>(*panel, c.button));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->role(), QAccessible::Button);
        EXPECT_EQ(node->text(QAccessible::Name), QString::fromUtf8(c.name));
        ASSERT_NE(node->actionInterface(), nullptr);
        // Pressed through the accessibility action, as a screen reader does it. The event loop
        // runs before the check in case the press is delivered through it.
        node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        testing::spinEventLoop();
        EXPECT_EQ(Rack80State::bpm, c.bpm);
        EXPECT_EQ(text(*panel, "rack80Tempo"), QStringLiteral("%1 BPM").arg(c.bpm));
    }
}

TEST_F(Rack80SheetTest, TapTempoAndLimits) {
    for (qint64 t : {0, 500, 1000, 1500}) {
        now = t;
        panel->tap();
    }
    EXPECT_EQ(Rack80State::bpm, 120);
    // The tap times are static too; without clearing them the next series would start with the
    // four taps above.
    Rack80State::taps.clear();
    Rack80State::bpm = 77;
    // Taps 2500 ms apart would mean 60000 / 2500 = 24 BPM, under the limit of 40 tested below, so
    // the 77 set by hand has to survive.
    for (qint64 t : {10000, 12500, 15000}) {
        now = t;
        panel->tap();
    }
    EXPECT_EQ(Rack80State::bpm, 77);  // taps 2.5 s apart never set a tempo
    // The tempo is put straight onto each limit, and one more press towards the outside must leave
    // it at 400 or at 40.
    Rack80State::bpm = 400;
    panel->refresh();
    QTest::mouseClick(child<QPushButton>(*panel, "rack80Plus"), Qt::LeftButton);
    EXPECT_EQ(Rack80State::bpm, 400);
    Rack80State::bpm = 40;
    QTest::mouseClick(child<QPushButton>(*panel, "rack80Minus"), Qt::LeftButton);
    EXPECT_EQ(Rack80State::bpm, 40);
    EXPECT_EQ(child<QSlider>(*panel, "rack80Mix")->maximum(), 200);
}

TEST_F(Rack80SheetTest, TheWheelScrollsTheSheetOverTheUnfocusedMix) {
    QWidget page;
    page.show();
    QDialog* sheet = showRack80Sheet(
        &page, [this]() -> TavrixEngineBridge& { return *bridge; }, [this] { ++changes; }, {});
    ASSERT_NE(sheet, nullptr);
    sheet->resize(700, 300);  // short, so it has room to scroll
    testing::spinEventLoop();
    auto* mix = child<QSlider>(*sheet, "rack80Mix");
    // At 20 of 200 the mix could move either way, so a wheel turn that wrongly reached it would
    // show in both directions. The recorder is reset afterwards to drop the call this causes.
    mix->setValue(20);  // room both ways
    recorder.reset();
    const auto state = [&] {
        std::ostringstream out;
        out << mix->value() << " " << Rack80State::mix << " " << changes;
        for (const auto& call : calls()) out << " | " << call;
        return out.str();
    };
    testing::expectUnfocusedControlsScrollThePage(sheet->findChild<QScrollArea*>(), {{"mix", mix, state}});
    sheet->reject();
    testing::spinEventLoop();
}

TEST_F(Rack80SheetTest, TheOnSwitchIsReachedAndSwitchedByTheKeyboard) {
    auto page = darkPage({1024, 640});
    QDialog* sheet = showRack80Sheet(
        page.get(), [this]() -> TavrixEngineBridge& { return *bridge; }, [] {}, {});
    // The rack's state is static, so the probe reads it directly, without the sheet or the
    // fixture's panel.
    expectOnSwitchByKeyboard(sheet, "rack80On", [] { return Rack80State::on; });
    if (sheet) sheet->reject();
    testing::spinEventLoop();
}

TEST_F(Rack80SheetTest, SheetOpensAndCloses) {
    QWidget page;
    bool closed = false;
    QDialog* sheet = showRack80Sheet(
        &page, [this]() -> TavrixEngineBridge& { return *bridge; }, [] {}, [&closed] { closed = true; });
    EXPECT_EQ(text(*sheet, "rack80State"), QStringLiteral("DESLIGADO"));
    // Closing is reported through the last callback, and the event loop is run before the flag is
    // read.
    sheet->reject();
    testing::spinEventLoop();
    EXPECT_TRUE(closed);
}

TEST_F(Rack80SheetTest, OpensAsAWholeBottomSheetSizedToItsContent) {
    for (const QSize& size : kWindowSizes) {
        auto page = darkPage(size);
        QDialog* sheet = showRack80Sheet(
            page.get(), [this]() -> TavrixEngineBridge& { return *bridge; }, [] {}, {});
        expectWholeSheet(*page, sheet, "rack80On", QStringLiteral("rack80_sheet_%1.png").arg(sizeName(size)));
        if (sheet == nullptr) continue;
        // No room left over below the presets: the sheet is as tall as its content.
        auto* scroll = sheet->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        // The content's height is taken at the viewport's width, because its wrapped texts grow
        // taller as they get narrower. At most 40 pixels may be left over.
        EXPECT_LE(scroll->viewport()->height() - scroll->widget()->heightForWidth(scroll->viewport()->width()), 40)
            << sizeName(size).toStdString();
        sheet->reject();
        testing::spinEventLoop();
    }
}

TEST_F(Rack80SheetTest, TheCurrentPresetIsMarkedAndFocusIsNot) {
    auto page = darkPage({1024, 640});
    QDialog* sheet = showRack80Sheet(
        page.get(), [this]() -> TavrixEngineBridge& { return *bridge; }, [] {}, {});
    ASSERT_NE(sheet, nullptr);
    testing::spinEventLoop();
    // The tile's left edge, halfway down: the colour of its border.
    const auto edge = [](QPushButton* tile) {
        const QImage image = tile->grab().toImage();
        return image.pixelColor(1, image.height() / 2);
    };
    // Goes through every tile and wants both the property and the amber border on the current one
    // and on no other, so a mark left on the old tile fails as well.
    const auto expectCurrent = [&](int current) {
        for (int i = 0; i < static_cast<int>(rack80PresetInfos().size()); ++i) {
            auto* tile = sheet->findChild<QPushButton*>(QStringLiteral("rack80Preset%1").arg(i));
            ASSERT_NE(tile, nullptr) << i;
            EXPECT_EQ(tile->property("current").toBool(), i == current) << i;
            EXPECT_EQ(edge(tile) == effect_sheet_detail::kAmber, i == current) << i;
        }
    };
    expectCurrent(13);
    // Keyboard focus on another tile is not drawn as the choice.
    auto* first = child<QPushButton>(*sheet, "rack80Preset0");
    first->setFocus(Qt::TabFocusReason);
    testing::spinEventLoop();
    // Asserted so that the next check means something: without real focus on the tile an unchanged
    // picture would prove nothing.
    ASSERT_TRUE(first->hasFocus());
    expectCurrent(13);
    // A click moves the mark and leaves no focus frame on the clicked tile.
    auto* third = child<QPushButton>(*sheet, "rack80Preset2");
    QTest::mouseClick(third, Qt::LeftButton);
    testing::spinEventLoop();
    EXPECT_EQ(Rack80State::preset, 2);
    // The click gives the tile no lasting focus, so its border shows the choice alone.
    EXPECT_FALSE(third->hasFocus());
    expectCurrent(2);
    sheet->reject();
    testing::spinEventLoop();
}

}  // namespace
}  // namespace tavrix
