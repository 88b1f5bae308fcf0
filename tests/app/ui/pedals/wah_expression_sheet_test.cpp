// The wah and pedals sheet over the real wah/expression controller, the recording engine library
// and virtual MIDI ports and game controllers; screenshots of both tabs go to the build folder.
#include "core/platform/virtual_game_controller.h"
#include "core/platform/virtual_midi_in.h"
#include "core/prefs/preference_store.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_theme.h"
#include "features/pedals/application/tavrix_game_pedal_input.h"
#include "features/pedals/application/tavrix_midi_input.h"
#include "features/pedals/application/tavrix_wah_expression_controller.h"
#include "features/effects/domain/tavrix_wah_settings.h"
#include "page_kit/wah_expression_sheet.h"
#include "support/clipped_text.h"
#include "support/recording_bridge_fixture.h"
#include "support/event_loop.h"
#include "support/fake_timers.h"
#include "support/wheel_probe.h"

#include <algorithm>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

namespace tavrix {
namespace {

using Json = TavrixJsonMap;
using ::testing::ElementsAre;

// Wires a real controller to a recording engine, a temporary preference file and virtual devices,
// with a visible panel on top. The controller is given the game pedal input but not the MIDI
// input: tests hand it MIDI through feedMidi(), while midiInput serves the panel's device line.
// Effects are read back in four places: the controller's state, the panel's widgets, the engine
// calls and the cards list.
class WahExpressionSheetTest : public testing::RecordingBridgeTest {
protected:
    void SetUp() override {
        // The base goes first, because the callbacks below dereference its bridge.
        RecordingBridgeTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        // The file lies in a directory made for this one test, so no rig stored by another test
        // can be read.
        prefs = std::make_shared<PreferenceStore>(dir.filePath("prefs.json"));
        prefs->load();
        auto padApi = std::make_unique<platform::VirtualGameController>();
        // Taken before the move empties the unique_ptr; tests plug and unplug game controllers
        // through it.
        pads = padApi.get();
        pedalInput = std::make_unique<TavrixGamePedalInput>(std::move(padApi), timers, [](const QString&) {});
        auto midiApi = std::make_unique<platform::VirtualMidiIn>();
        ports = midiApi.get();
        midiInput = std::make_unique<TavrixMidiInput>(std::move(midiApi), timers, [](const QString&) {});
        // The members are filled by position, so the order of the lambdas matters. The fourth one
        // stands in for writing the card: it appends the wah and expression JSON to cards, where
        // tests count and read them.
        TavrixWahExpressionController::Callbacks callbacks{
            [this]() -> TavrixEngineBridge& { return *bridge; },
            [this]() -> const TavrixPresetValues& { return preset; },
            [] { return false; },
            [this](const Json& wah, const Json& exp) { cards.push_back({wah, exp}); },
            [](double) {},
        };
        // The controller gets a plain pointer to the pedal input, so pedalInput has to outlive it.
        // TearDown and the order of the members both see to that.
        TavrixWahExpressionController::Services services{prefs, pedalInput.get(), timers, {},
                                                         [](const QString&) {}};
        controller = std::make_unique<TavrixWahExpressionController>(callbacks, services);
        controller->start();
        panel = std::make_unique<WahExpressionPanel>(*controller, inputs());
        panel->resize(1000, 1600);
        panel->show();  // laid out, so taps land on the controls
        // Drops the engine calls made while starting up, so a test sees just those it causes
        // itself.
        recorder.reset();
    }
    // Takes things down in reverse: the panel refers to the controller, and the controller uses
    // the preferences and the bridge. The flush comes while the temporary directory still exists,
    // and the base goes last.
    void TearDown() override {
        panel.reset();
        controller.reset();
        prefs->flush();
        RecordingBridgeTest::TearDown();
    }
    WahExpressionInputs inputs() { return {midiInput.get(), pedalInput.get()}; }
    // Asks whether the widget would show relative to the panel, so a hidden tab or section above
    // it counts as hidden. Null counts as not shown.
    bool shown(QWidget* w) const { return w != nullptr && w->isVisibleTo(panel.get()); }
    // The label is the lookup key and has to match the row's text, accents included. Callers use
    // the row straight away.
    WahSliderRow* fine(const char* label) const {
        WahSliderRow* row = panel->fineSlider(QString::fromUtf8(label));
        EXPECT_NE(row, nullptr) << label;
        return row;
    }
    // Stands for loading a preset. Without an expression argument the controller receives nullopt,
    // which is not the same as an empty JSON object.
    void apply(const char* wah, const char* expression = nullptr) {
        controller->onPresetApplied(Json::parse(wah),
                                    expression ? std::optional<Json>(Json::parse(expression)) : std::nullopt);
    }
    // Empty until a rig has been stored, so tests also use it to prove that an action stored
    // nothing.
    std::optional<QString> storedRig() const { return prefs->getString("tavrix_expression_rig_v1"); }
    // Plays a user's pick. Changing the index in code does not make QComboBox emit activated, so
    // the signal is sent by hand after the index is set.
    static void choose(QComboBox* combo, const QString& text) {
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }

    // Declared before the store that writes into it, so the directory is removed after the store
    // is gone.
    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> prefs;
    std::shared_ptr<testing::FakeTimers> timers = std::make_shared<testing::FakeTimers>();
    platform::VirtualGameController* pads = nullptr;
    platform::VirtualMidiIn* ports = nullptr;
    std::unique_ptr<TavrixGamePedalInput> pedalInput;
    std::unique_ptr<TavrixMidiInput> midiInput;
    TavrixPresetValues preset{QStringLiteral("card")};
    // One entry for each card write, with the wah first and the expression second.
    std::vector<std::pair<Json, Json>> cards;
    std::unique_ptr<TavrixWahExpressionController> controller;
    // Declared last, so it is destroyed before the controller it refers to, even if TearDown did
    // not run.
    std::unique_ptr<WahExpressionPanel> panel;
};

TEST_F(WahExpressionSheetTest, HeaderSwitchTabsAndVoiceTiles) {
    EXPECT_EQ(panel->tab(), 0);
    EXPECT_TRUE(shown(panel->wahTab()));
    EXPECT_FALSE(shown(panel->pedalsTab()));
    EXPECT_EQ(panel->stateLabel()->text(), QStringLiteral("DESLIGADO"));
    EXPECT_FALSE(panel->onSwitch()->isChecked());
    EXPECT_TRUE(panel->voiceTile("classico")->isChecked());

    // One tap does several things: it switches the wah on, selects the voice, loads that voice's
    // values and writes the card.
    QTest::mouseClick(panel->voiceTile("funk"), Qt::LeftButton);
    EXPECT_TRUE(controller->wah().on);  // a voice switches the wah on
    EXPECT_EQ(controller->wah().voice, "funk");
    EXPECT_EQ(controller->wah().minHz, tavrixWahVoiceById(std::string("funk")).minHz);
    EXPECT_TRUE(panel->voiceTile("funk")->isChecked());
    EXPECT_FALSE(panel->voiceTile("classico")->isChecked());
    EXPECT_EQ(panel->stateLabel()->text(), QStringLiteral("LIGADO"));
    EXPECT_TRUE(panel->onSwitch()->isChecked());
    // Switching on ends with state 0 for the node and switching off, further down, with state 2.
    EXPECT_EQ(calls().back(), "node_state 11 0");
    // The tap changes the on flag, the voice and its values together, yet writes a single card.
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].first["voice"], "funk");

    QTest::mouseClick(panel->onSwitch(), Qt::LeftButton);
    EXPECT_FALSE(controller->wah().on);
    EXPECT_EQ(calls().back(), "node_state 11 2");
    EXPECT_EQ(panel->stateLabel()->text(), QStringLiteral("DESLIGADO"));

    QTest::mouseClick(panel->tabButton(1), Qt::LeftButton);
    EXPECT_EQ(panel->tab(), 1);
    EXPECT_FALSE(shown(panel->wahTab()));
    EXPECT_TRUE(shown(panel->pedalsTab()));
    EXPECT_TRUE(panel->tabButton(1)->isChecked());
    EXPECT_FALSE(panel->tabButton(0)->isChecked());
    // A notification rebuilds the panel and keeps the tab.
    apply(R"({"on": true, "voice": "pesado"})");
    EXPECT_EQ(panel->tab(), 1);
    EXPECT_EQ(panel->stateLabel()->text(), QStringLiteral("LIGADO"));
    EXPECT_TRUE(panel->voiceTile("pesado")->isChecked());
}

TEST_F(WahExpressionSheetTest, AutoModeSwapsThreeControlsForThree) {
    // The two lists are exact opposites: whichever mode is active, one is shown and the other
    // hidden.
    const std::vector<QWidget*> pedalMode = {panel->screenPedal(), panel->parkSlider(), panel->autoEngageSwitch()};
    const std::vector<QWidget*> autoMode = {fine("SENSIBILIDADE"), fine("ATAQUE"), fine("SOLTURA")};
    // The fine section has to be open first, or the three auto rows would read as hidden in both
    // modes and prove nothing.
    QTest::mouseClick(panel->fineToggle(), Qt::LeftButton);
    ASSERT_TRUE(shown(panel->fineSection()));
    // The order counts. The panel starts in pedal mode, so tapping the auto chip first and the
    // pedal chip second makes both taps a real change.
    struct Case {
        QPushButton* chip;
        bool autoWah;
    } cases[] = {{panel->modeChip(true), true}, {panel->modeChip(false), false}};
    EXPECT_TRUE(panel->modeChip(false)->isChecked());
    for (QWidget* w : pedalMode) EXPECT_TRUE(shown(w)) << w->objectName().toStdString();
    for (QWidget* w : autoMode) EXPECT_FALSE(shown(w));
    for (const Case& c : cases) {
        QTest::mouseClick(c.chip, Qt::LeftButton);
        EXPECT_EQ(controller->wah().autoWah, c.autoWah);
        EXPECT_EQ(panel->modeChip(true)->isChecked(), c.autoWah);
        EXPECT_EQ(panel->modeChip(false)->isChecked(), !c.autoWah);
        for (QWidget* w : pedalMode) EXPECT_EQ(shown(w), !c.autoWah) << w->objectName().toStdString();
        for (QWidget* w : autoMode) EXPECT_EQ(shown(w), c.autoWah);
        // These eight rows belong to both modes and must stay when the others swap.
        for (const char* always : {"MÍNIMA", "MÁXIMA", "RESSONÂNCIA", "Q NA PONTA", "CORPO", "SATURAÇÃO", "SECO", "NÍVEL"}) {
            EXPECT_TRUE(shown(fine(always))) << always;
        }
        EXPECT_EQ(panel->positionBar()->isMoving(), c.autoWah);
        if (c.autoWah) {
            EXPECT_EQ(panel->positionText()->text(), QStringLiteral("automático pela palhetada"));
        }
        // The mode is the first value sent after the tap: "enqueue 13 1 1" for auto, "enqueue 13 1
        // 0" for the pedal.
        EXPECT_EQ(calls().front(), std::string("enqueue 13 1 ") + (c.autoWah ? "1" : "0"));
        // Without this, front() in the second round would still find the first round's call.
        recorder.reset();
    }
}

TEST_F(WahExpressionSheetTest, FineSlidersStoreAndShowTheirValues) {
    // Ties a slider position to the stored value and the text. Hertz and milliseconds map one to
    // one, Q and decibels in tenths, fractions in thousandths: 7 gives Q 0.7, -35 gives -3.5 dB,
    // 335 gives 0.335. Percentages are rounded for display, so 0.255 reads 26%. SECO shows half
    // its stored value, so 1.0 reads 50%.
    struct Case {
        const char* label;
        int position;
        // A pointer to member, so one loop can check a different field of the settings for each
        // row.
        double TavrixWahSettings::*field;
        double stored;
        const char* text;
    } cases[] = {
        {"MÍNIMA", 420, &TavrixWahSettings::minHz, 420, "420 Hz"},
        {"MÁXIMA", 2500, &TavrixWahSettings::maxHz, 2500, "2500 Hz"},
        {"RESSONÂNCIA", 7, &TavrixWahSettings::q, 0.7, "Q 0.7"},
        {"RESSONÂNCIA", 125, &TavrixWahSettings::q, 12.5, "Q 12.5"},
        {"Q NA PONTA", 335, &TavrixWahSettings::qTracking, 0.335, "34%"},
        {"CORPO", 1000, &TavrixWahSettings::body, 1.0, "100%"},
        {"SATURAÇÃO", 255, &TavrixWahSettings::drive, 0.255, "26%"},
        {"SATURAÇÃO", 0, &TavrixWahSettings::drive, 0.0, "0%"},
        {"SECO", 1000, &TavrixWahSettings::fat, 1.0, "50%"},
        {"SECO", 500, &TavrixWahSettings::fat, 0.5, "25%"},
        {"NÍVEL", 0, &TavrixWahSettings::levelDb, 0.0, "+0.0 dB"},
        {"NÍVEL", -35, &TavrixWahSettings::levelDb, -3.5, "-3.5 dB"},
        {"NÍVEL", 120, &TavrixWahSettings::levelDb, 12.0, "+12.0 dB"},
        {"SENSIBILIDADE", 0, &TavrixWahSettings::autoSensitivity, 0.5, "0.5"},
        {"SENSIBILIDADE", 1000, &TavrixWahSettings::autoSensitivity, 200.0, "200.0"},
        {"ATAQUE", 1, &TavrixWahSettings::autoAttackMs, 1, "1 ms"},
        {"SOLTURA", 2000, &TavrixWahSettings::autoReleaseMs, 2000, "2000 ms"},
    };
    for (const Case& c : cases) {
        recorder.reset();
        cards.clear();
        WahSliderRow* row = fine(c.label);
        // A slider signals a change only when its value differs from the old one. A position equal
        // to what the row already holds would send nothing and fail the counts below.
        row->slider()->setValue(c.position);
        // The tolerance allows for the floating-point conversion from whole slider steps.
        EXPECT_NEAR(controller->wah().*(c.field), c.stored, 1e-9) << c.label;
        EXPECT_EQ(row->valueText(), QString::fromUtf8(c.text)) << c.label;
        // The controller re-sends the whole wah and writes the card.
        EXPECT_EQ(callsStartingWith("enqueue 13 ").size(), 15u) << c.label;
        EXPECT_EQ(cards.size(), 1u) << c.label;
    }
    // The middle of the sensitivity slider is the geometric middle of 0.5..200.
    fine("SENSIBILIDADE")->slider()->setValue(500);
    // The scale is 0.5 × 400^(position / 1000): at 500 that is 0.5 × 20 = 10. A linear scale would
    // give 100.25 here.
    EXPECT_NEAR(controller->wah().autoSensitivity, 10.0, 1e-9);
    EXPECT_EQ(fine("SENSIBILIDADE")->valueText(), QStringLiteral("10.0"));
    EXPECT_EQ(fine("MÍNIMA")->caption(), QStringLiteral("frequência no calcanhar"));
    EXPECT_EQ(fine("SECO")->caption(), QStringLiteral("mistura do som sem wah (até 50%)"));

    // Back to the voice: the voice's values again, the on flag and the mode untouched.
    QTest::mouseClick(panel->voiceReset(), Qt::LeftButton);
    // The sliders above changed values but not the chosen voice, so the reset goes back to
    // "classico", the voice selected at the start.
    const TavrixWahVoice& classic = tavrixWahVoiceById(std::string("classico"));
    EXPECT_EQ(controller->wah().minHz, classic.minHz);
    EXPECT_EQ(controller->wah().fat, classic.fat);
    // Unlike a tap on a voice tile, the reset does not switch the wah on.
    EXPECT_FALSE(controller->wah().on);
    EXPECT_EQ(fine("MÍNIMA")->valueText(), QString::number(classic.minHz) + QStringLiteral(" Hz"));
}

TEST_F(WahExpressionSheetTest, MaximumIsHeldAtLeastOneAndAHalfTimesTheMinimum) {
    // The maximum stands at 2200, above 1.5 × 800 = 1200, so raising the minimum leaves it alone.
    fine("MÍNIMA")->slider()->setValue(800);
    // 900 is below the 1200 limit, so the controller stores 1200 and the slider itself is moved
    // back to match.
    fine("MÁXIMA")->slider()->setValue(900);
    EXPECT_EQ(controller->wah().maxHz, 1200);
    EXPECT_EQ(fine("MÁXIMA")->valueText(), QStringLiteral("1200 Hz"));
    EXPECT_EQ(fine("MÁXIMA")->slider()->value(), 1200);
    // The first entry comes from the minimum's edit, which re-sends the whole wah with the old
    // maximum. The second is the held value. 900 never reaches the engine, and moving the slider
    // back to 1200 must not send a third.
    EXPECT_THAT(callsStartingWith("enqueue 13 3 "), ElementsAre("enqueue 13 3 2200", "enqueue 13 3 1200"));
    // Above the limit again, so the value is taken as it is.
    fine("MÁXIMA")->slider()->setValue(1300);
    EXPECT_EQ(controller->wah().maxHz, 1300);
}

TEST_F(WahExpressionSheetTest, AStoredValueOutsideTheRangeShowsAtTheEndAndStaysUntilMoved) {
    // Stored records are read within range; an older or edited record in memory may not be.
    controller->updateWah([](TavrixWahSettings& w) {
        // Each of the three values lies past one end of its slider: 100 under 150, 1.5 over 1.0
        // and 500 over 200.
        w.minHz = 100;
        w.fat = 1.5;
        w.autoSensitivity = 500;
    });
    EXPECT_EQ(fine("MÍNIMA")->slider()->value(), 150);
    EXPECT_EQ(fine("MÍNIMA")->valueText(), QStringLiteral("100 Hz"));  // the text tells what is stored
    EXPECT_EQ(fine("SECO")->slider()->value(), 1000);
    // Worked out from the stored 1.5, not from the slider's end: 1.5 × 50 = 75%.
    EXPECT_EQ(fine("SECO")->valueText(), QStringLiteral("75%"));
    EXPECT_EQ(fine("SENSIBILIDADE")->slider()->value(), 1000);
    EXPECT_EQ(fine("SENSIBILIDADE")->valueText(), QStringLiteral("500.0"));
    // Another row's edit leaves the stored values alone.
    fine("CORPO")->slider()->setValue(300);
    // An edit re-sends and stores the whole wah, so a clamped slider position must not find its
    // way back into the settings while the panel refreshes.
    EXPECT_EQ(controller->wah().minHz, 100);
    EXPECT_EQ(controller->wah().fat, 1.5);
    EXPECT_EQ(controller->wah().autoSensitivity, 500);
    // The slider already stands at 150, so setting 150 would signal nothing. 151 is the nearest
    // real move, and it replaces the stored 100.
    fine("MÍNIMA")->slider()->setValue(151);
    EXPECT_EQ(controller->wah().minHz, 151);
}

TEST_F(WahExpressionSheetTest, PositionMeterAndTheOnScreenPedalFollowTheActivity) {
    apply(R"({"parkPosition": 0.5, "minHz": 350, "maxHz": 2200})");
    // The sweep is geometric between the two limits: 350 × (2200 / 350)^0.5 is about 877.5, shown
    // as 877. A linear sweep would show 1275 Hz.
    EXPECT_EQ(panel->positionText()->text(), QStringLiteral("50%  ·  877 Hz"));
    EXPECT_EQ(panel->positionBar()->value(), 0.5);
    EXPECT_EQ(panel->positionBar()->colour(), QColor(0x9A, 0xA3, 0xB2));  // grey while off
    EXPECT_EQ(panel->screenPedal()->valueText(), QStringLiteral("50%"));
    // The role in brackets follows the wah's state. EXP 1 keeps its default assignment here, which
    // means volume while the wah is off and wah once it is on.
    EXPECT_EQ(panel->screenPedal()->caption(),
              QStringLiteral("faz o papel do EXP 1 (agora: volume), para testar sem pedal"));
    EXPECT_EQ(panel->parkSlider()->valueText(), QStringLiteral("50%"));

    controller->setWahOn(true);
    EXPECT_EQ(panel->screenPedal()->caption(), QStringLiteral("faz o papel do EXP 1 (agora: wah), para testar sem pedal"));
    EXPECT_EQ(panel->positionBar()->colour(), QColor(0xE8, 0xB0, 0x4A));
    // Clears the calls made by switching on, so the next check sees the pedal move alone.
    recorder.reset();
    panel->screenPedal()->slider()->setValue(1000);  // heel to toe: the sweep's top
    // Moving the pedal sends one value, not the whole wah as a settings edit does.
    EXPECT_THAT(calls(), ElementsAre("enqueue 13 0 1"));
    EXPECT_EQ(panel->positionText()->text(), QStringLiteral("100%  ·  2200 Hz"));
    EXPECT_EQ(panel->screenPedal()->valueText(), QStringLiteral("100%"));
    // A pedal that moves (no notification, only activity) moves the meter and the on-screen pedal.
    controller->feedMidi(0xB0, 11, 0);
    // 0xB0 is a control change on MIDI channel 1, and CC 11 is the source of EXP 1. The value 0
    // puts the sweep at its lower limit.
    EXPECT_EQ(panel->positionText()->text(), QStringLiteral("0%  ·  350 Hz"));
    EXPECT_EQ(panel->screenPedal()->slider()->value(), 0);
    // The line gives the worked-out percentage first and the raw MIDI value in brackets.
    EXPECT_EQ(panel->pedalCard(0).meterLine->text(), QStringLiteral("0%  (cru 0)"));

    panel->parkSlider()->slider()->setValue(250);
    EXPECT_EQ(controller->wah().parkPosition, 0.25);
    EXPECT_EQ(panel->parkSlider()->valueText(), QStringLiteral("25%"));
}

TEST_F(WahExpressionSheetTest, AutoEngageSubtitleFollowsTheAssignments) {
    // The default assignment can act as wah, but it does not count here: the subtitle asks for a
    // pedal set to "WAH" itself.
    EXPECT_EQ(panel->autoEngageSubtitle()->text(),
              QStringLiteral("Vale quando um pedal está em \"WAH\" na aba PEDAIS (neste preset nenhum está)."));
    QTest::mouseClick(panel->autoEngageSwitch(), Qt::LeftButton);
    EXPECT_TRUE(controller->wah().autoEngage);
    // The router has its own copy of the flag, and it has to follow the setting.
    EXPECT_TRUE(controller->router().autoEngage);
    choose(panel->pedalCard(1).target, QStringLiteral("WAH"));
    EXPECT_EQ(controller->expression().pedals[1].target, TavrixExpTarget::wah);
    EXPECT_EQ(panel->autoEngageSubtitle()->text(),
              QStringLiteral("Saiu do calcanhar: liga. Voltou e parou no calcanhar: desliga."));
    EXPECT_EQ(panel->pedalCard(1).hint->text(), QStringLiteral("só o wah"));
    // This pedal's role is wah although the wah is off, because the explicit target does not
    // depend on the on state.
    EXPECT_EQ(panel->pedalCard(1).role->text(), QStringLiteral("agora: wah"));
}

TEST_F(WahExpressionSheetTest, PedalCardRoleMeterAndRigEdits) {
    panel->selectTab(1);
    // The card's widgets are read through this reference after many notifications, so a refresh
    // has to update them in place rather than replace them.
    const auto& card = panel->pedalCard(0);
    EXPECT_EQ(card.title->text(), QStringLiteral("EXP 1"));
    EXPECT_EQ(card.source->text(), QStringLiteral("MIDI CC 11"));
    EXPECT_EQ(card.role->text(), QStringLiteral("agora: volume"));
    EXPECT_EQ(panel->pedalCard(1).source->text(), QStringLiteral("MIDI CC 7"));
    EXPECT_EQ(card.meterLine->text(), QStringLiteral("ainda não chegou valor deste pedal"));
    // Before the first message the meter holds no value at all, which is different from a pedal
    // resting at 0.
    EXPECT_EQ(card.meter->value(), std::nullopt);
    EXPECT_FALSE(shown(card.range));
    EXPECT_EQ(card.hint->text(), tavrixExpHint(TavrixExpTarget::smart));

    controller->feedMidi(0xB0, 11, 64);
    EXPECT_EQ(card.meterLine->text(), QStringLiteral("50%  (cru 64)"));
    ASSERT_TRUE(card.meter->value());
    // The lowest and highest 2% of the travel are cut off and the rest is stretched to 0..1: 64 /
    // 127 = 0.5039, then (0.5039 - 0.02) / 0.96 = 0.5041, shown as 50%. A pedal that stops just
    // short of its ends can still reach 0% and 100%.
    EXPECT_NEAR(*card.meter->value(), (64 / 127.0 - 0.02) / 0.96, 1e-12);

    // The last case returns to the default assignment, which reads as volume because the wah is
    // off. The steps below go on from there.
    struct RoleCase {
        const char* target;
        const char* role;
    } roles[] = {{"NADA", "agora: nada"},   {"MORPH", "agora: MORPH"},
                 {"GANHO DO AMP", "agora: ganho do amp"}, {"PHASER: VELOCIDADE", "agora: phaser: velocidade"},
                 {"WAH / VOLUME", "agora: volume"}};
    for (const RoleCase& r : roles) {
        choose(card.target, QString::fromUtf8(r.target));
        EXPECT_EQ(card.role->text(), QString::fromUtf8(r.role)) << r.target;
    }
    EXPECT_FALSE(storedRig());  // assignments travel with the card

    EXPECT_EQ(card.taper->count(), 4);
    choose(card.taper, QStringLiteral("CURVA CURVA S"));
    EXPECT_EQ(controller->router().rig.pedals[0].taper, TavrixExpTaper::sCurve);
    EXPECT_EQ(card.taper->currentText(), QStringLiteral("CURVA CURVA S"));
    QTest::mouseClick(card.invert, Qt::LeftButton);
    EXPECT_TRUE(controller->router().rig.pedals[0].invert);
    EXPECT_TRUE(card.invert->isChecked());
    ASSERT_TRUE(storedRig());
    // Reads the stored text back through fromJson, so this covers the saved form as well as the
    // router's state.
    EXPECT_TRUE(TavrixExpRig::fromJson(Json::parse(storedRig()->toStdString())).pedals[0].invert);
    // Removes the pedal's source altogether; the card then names none.
    QTest::mouseClick(card.noPedal, Qt::LeftButton);
    EXPECT_EQ(controller->router().rig.pedals[0].kind, TavrixExpSourceKind::none);
    EXPECT_EQ(card.source->text(), QStringLiteral("nenhum"));
}

TEST_F(WahExpressionSheetTest, LearningAPedalAndMovingItToTheOther) {
    panel->selectTab(1);
    const auto& one = panel->pedalCard(0);
    const auto& two = panel->pedalCard(1);
    EXPECT_FALSE(shown(one.prompt));
    QTest::mouseClick(one.learn, Qt::LeftButton);
    // One learn button starts and cancels, and its text tells which of the two the next tap does.
    EXPECT_EQ(controller->learningPedal(), 0);
    EXPECT_EQ(one.learn->text(), QStringLiteral("CANCELAR"));
    EXPECT_TRUE(shown(one.prompt));
    EXPECT_EQ(one.prompt->text(), QStringLiteral("Mexa o pedal agora (MIDI ou USB)..."));
    // The highlight lives in the frame's style sheet text, so this comparison depends on the exact
    // spelling of the width and the colour.
    EXPECT_TRUE(one.frame->styleSheet().contains(QStringLiteral("2.5px solid #e8b04a")));
    EXPECT_FALSE(two.frame->styleSheet().contains(QStringLiteral("2.5px")));

    // Only one pedal learns at a time, so starting on the second card has to put the first one
    // back to its resting look.
    QTest::mouseClick(two.learn, Qt::LeftButton);  // the learning moves to EXP 2
    EXPECT_EQ(controller->learningPedal(), 1);
    EXPECT_EQ(one.learn->text(), QStringLiteral("APRENDER"));
    EXPECT_FALSE(shown(one.prompt));
    EXPECT_TRUE(shown(two.prompt));
    // 0xB4 is a control change on channel 5. A single message is enough to learn CC 74, and the
    // source's label names no channel.
    EXPECT_TRUE(controller->feedMidi(0xB4, 74, 90));
    EXPECT_FALSE(controller->learningPedal());
    EXPECT_EQ(two.source->text(), QStringLiteral("MIDI CC 74"));
    EXPECT_EQ(two.learn->text(), QStringLiteral("APRENDER"));
    EXPECT_FALSE(shown(two.prompt));
    EXPECT_TRUE(storedRig());

    // Starting and then cancelling has to leave the old source, CC 11, in place.
    QTest::mouseClick(one.learn, Qt::LeftButton);
    QTest::mouseClick(one.learn, Qt::LeftButton);  // CANCELAR
    EXPECT_FALSE(controller->learningPedal());
    EXPECT_EQ(one.source->text(), QStringLiteral("MIDI CC 11"));
}

TEST_F(WahExpressionSheetTest, CalibrationShowsWhatItSawAndItsOutcome) {
    panel->selectTab(1);
    const auto& card = panel->pedalCard(0);
    // The refused run comes first on purpose: it proves that the range stays at 0..127, and the
    // second run's 47% relies on that. A span of 15 (40 to 55) is too little, and one of 115 (5 to
    // 120) is accepted.
    struct Case {
        std::vector<int> values;
        const char* line;
        const char* message;
        double rawMin;
        double rawMax;
    } cases[] = {
        {{40, 55, 47}, "36%  (cru 47)  ·  visto 40 a 55", "O pedal mexeu pouco: calibração não aplicada.", 0, 127},
        {{30, 5, 120, 60}, "47%  (cru 60)  ·  visto 5 a 120", "EXP 1 calibrado.", 5, 120},
    };
    for (const Case& c : cases) {
        QTest::mouseClick(card.calibrate, Qt::LeftButton);
        EXPECT_EQ(controller->calibratingPedal(), 0);
        EXPECT_EQ(card.calibrate->text(), QStringLiteral("CONCLUIR"));
        EXPECT_EQ(card.prompt->text(), QStringLiteral("Leve o pedal todo para trás (calcanhar) e todo para a frente "
                                                      "(ponta), depois CONCLUIR."));
        for (int v : c.values) controller->feedMidi(0xB0, 11, v);
        // The percentage still uses the old range while calibrating: 60 / 127 = 0.472, and (0.472
        // - 0.02) / 0.96 gives 47%. The seen range is the smallest and largest value so far, not
        // the first and last.
        EXPECT_EQ(card.meterLine->text(), QString::fromUtf8(c.line)) << c.message;
        QTest::mouseClick(card.calibrate, Qt::LeftButton);
        EXPECT_FALSE(controller->calibratingPedal());
        EXPECT_EQ(card.calibrate->text(), QStringLiteral("CALIBRAR"));
        EXPECT_EQ(panel->noticeText(), QString::fromUtf8(c.message));
        EXPECT_EQ(controller->router().rig.pedals[0].rawMin, c.rawMin);
        EXPECT_EQ(controller->router().rig.pedals[0].rawMax, c.rawMax);
        // The seen range belongs to a running calibration and must go from the line when it ends.
        EXPECT_FALSE(card.meterLine->text().contains(QStringLiteral("visto")));
    }
}

TEST_F(WahExpressionSheetTest, RangeShowsAscendingAndTouchingStoresIt) {
    panel->selectTab(1);
    const auto& card = panel->pedalCard(1);
    apply("{}", R"({"pedals": [{"target": "smart"}, {"target": "drive", "min": 80, "max": 20}]})");
    ASSERT_TRUE(shown(card.range));
    // The stored pair is reversed, 80 to 20, but the slider needs lower before upper, so it shows
    // the two swapped.
    EXPECT_EQ(card.rangeSlider->lower(), 20);
    EXPECT_EQ(card.rangeSlider->upper(), 80);
    EXPECT_EQ(card.rangeText->text(), QStringLiteral("20% a 80%"));
    // A fixed width keeps the pixel positions from xOf() far enough apart to hit the intended
    // handle.
    card.rangeSlider->resize(400, card.rangeSlider->height());
    QTest::mousePress(card.rangeSlider, Qt::LeftButton, {}, QPoint(card.rangeSlider->xOf(20), 38));
    QTest::mouseRelease(card.rangeSlider, Qt::LeftButton, {}, QPoint(card.rangeSlider->xOf(20), 38));
    // Pressing and releasing on the handle's own spot moves nothing, yet it is enough to store the
    // pair in ascending order.
    EXPECT_EQ(controller->expression().pedals[1], (TavrixExpAssign{TavrixExpTarget::drive, 20, 80}));
    ASSERT_FALSE(cards.empty());
    EXPECT_EQ(TavrixExpPreset::fromJson(cards.back().second).pedals[1].min, 20);

    // Dragging the upper handle down stops at the lower one.
    QTest::mousePress(card.rangeSlider, Qt::LeftButton, {}, QPoint(card.rangeSlider->xOf(80), 38));
    QTest::mouseMove(card.rangeSlider, QPoint(card.rangeSlider->xOf(60), 38));
    EXPECT_EQ(controller->expression().pedals[1].max, 60);
    EXPECT_EQ(card.rangeText->text(), QStringLiteral("20% a 60%"));
    // The pointer goes to 5, past the lower handle at 20. The upper handle stops there and the
    // lower one is not pushed along, so both end at 20.
    QTest::mouseMove(card.rangeSlider, QPoint(card.rangeSlider->xOf(5), 38));
    QTest::mouseRelease(card.rangeSlider, Qt::LeftButton, {}, QPoint(card.rangeSlider->xOf(5), 38));
    EXPECT_EQ(controller->expression().pedals[1].min, 20);
    EXPECT_EQ(controller->expression().pedals[1].max, 20);

    // The arrow keys move the handle last taken.
    QTest::keyClick(card.rangeSlider, Qt::Key_Right);
    // Both handles now stand at 20, so the position cannot tell which is meant; the upper one
    // moves because it was dragged last.
    EXPECT_EQ(controller->expression().pedals[1].max, 21);
    QTest::keyClick(card.rangeSlider, Qt::Key_Left);
    // The first key goes from 21 to 20 and this one has no room left.
    QTest::keyClick(card.rangeSlider, Qt::Key_Left);
    EXPECT_EQ(controller->expression().pedals[1].max, 20);  // never below the other handle

    choose(card.target, QStringLiteral("VOLUME"));
    // The range row is there for the drive target but not for volume, as it was not for the
    // default one.
    EXPECT_FALSE(shown(card.range));
}

TEST_F(WahExpressionSheetTest, SwitchCardLearnsAndClears) {
    panel->selectTab(1);
    EXPECT_EQ(panel->switchLabel()->text(), QStringLiteral("MIDI CC 84"));
    EXPECT_FALSE(shown(panel->switchPrompt()));
    QTest::mouseClick(panel->switchLearn(), Qt::LeftButton);
    EXPECT_TRUE(controller->learningSwitch());
    EXPECT_TRUE(shown(panel->switchPrompt()));
    EXPECT_EQ(panel->switchLearn()->text(), QStringLiteral("CANCELAR"));
    EXPECT_TRUE(panel->switchCard()->styleSheet().contains(QStringLiteral("2.5px")));
    // Starts from a report with no button down, so the next one is a press. 0b100 sets bit 2, and
    // the label counts from 1: pad 2 reads as controller 3 and bit 2 as button 3.
    controller->feedPad(2, {0, 0, 0, 0, 0, 0}, 0);
    controller->feedPad(2, {0, 0, 0, 0, 0, 0}, 0b100);
    EXPECT_EQ(panel->switchLabel()->text(), QStringLiteral("USB controle 3 · botão 3"));
    EXPECT_FALSE(shown(panel->switchPrompt()));
    QTest::mouseClick(panel->switchNone(), Qt::LeftButton);
    EXPECT_EQ(panel->switchLabel()->text(), QStringLiteral("nenhuma"));
    // The second tap cancels, so no switch is being learned afterwards.
    QTest::mouseClick(panel->switchLearn(), Qt::LeftButton);
    QTest::mouseClick(panel->switchLearn(), Qt::LeftButton);
    EXPECT_FALSE(controller->learningSwitch());
}

// The meters show where the wah and the pedals stand and take no input: a screen reader reads
// them by name, with the percentage the sheet shows as their value.
TEST_F(WahExpressionSheetTest, MetersReadTheShownPercentAsTheirValue) {
    apply(R"({"parkPosition": 0.5, "minHz": 350, "maxHz": 2200})");
    controller->setWahOn(true);
    QAccessibleInterface* position = QAccessible::queryAccessibleInterface(panel->positionBar());
    ASSERT_NE(position, nullptr);
    // An interface without a value part returns null here, and the checks below go through it.
    ASSERT_NE(position->valueInterface(), nullptr);
    EXPECT_EQ(position->role(), QAccessible::ProgressBar);
    EXPECT_EQ(position->text(QAccessible::Name), QString::fromUtf8("POSIÇÃO"));
    EXPECT_EQ(position->text(QAccessible::Description), QString());
    EXPECT_TRUE(position->state().readOnly);
    // The accessible range is in whole percent, while the bar's own value runs from 0 to 1.
    EXPECT_EQ(position->valueInterface()->minimumValue().toInt(), 0);
    EXPECT_EQ(position->valueInterface()->maximumValue().toInt(), 100);
    EXPECT_EQ(position->valueInterface()->minimumStepSize().toInt(), 1);
    // The order matters. The first row reads the parked position, 0.5, and so needs that no pedal
    // has moved yet. The auto-wah row comes last because it changes the mode, and from then on
    // there is no position to read.
    const struct {
        int cc;             // the pedal's CC 11 value; -1: auto-wah; -2: none yet
        const char* value;  // as read
        int number;         // -1: none
    } rows[] = {{-2, "50%", 50}, {127, "100%", 100}, {0, "0%", 0}, {-1, "automático", -1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        if (r.cc >= 0) controller->feedMidi(0xB0, 11, r.cc);
        if (r.cc == -1) QTest::mouseClick(panel->modeChip(true), Qt::LeftButton);
        EXPECT_EQ(position->text(QAccessible::Value), QString::fromUtf8(r.value));
        const QVariant number = position->valueInterface()->currentValue();
        // In auto mode the value is an invalid QVariant, written here as -1 so one comparison
        // serves all rows.
        EXPECT_EQ(number.isValid() ? number.toInt() : -1, r.number);
    }
    // A pedal's meter is named by its pedal.
    for (int i = 0; i < 2; ++i) {
        QAccessibleInterface* meter = QAccessible::queryAccessibleInterface(panel->pedalCard(i).meter);
        ASSERT_NE(meter, nullptr);
        EXPECT_EQ(meter->text(QAccessible::Name), QStringLiteral("EXP %1").arg(i + 1));
    }
    // The last CC 11 value was 0, and switching the wah to auto does not touch the pedal's own
    // meter.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(panel->pedalCard(0).meter)->text(QAccessible::Value),
              QStringLiteral("0%"));
}

TEST_F(WahExpressionSheetTest, DeviceLinesFollowTheInputs) {
    EXPECT_EQ(panel->midiLine()->text(), QStringLiteral("MIDI: nenhum"));
    EXPECT_EQ(panel->usbLine()->text(), QStringLiteral("USB (controle de jogo): nenhum"));
    ports->plug(u"Pedaleira");
    ports->plug(u"Teclado");
    // Both ports are there before the start, and the line names them without any time passing.
    midiInput->start();
    EXPECT_EQ(panel->midiLine()->text(), QStringLiteral("MIDI: Pedaleira, Teclado"));
    // Plugged in out of order and one without a name. The list runs by slot, numbers from 1, and
    // gives the nameless pad in slot 3 a name with its number, "Controle USB 4".
    pads->plug(3, u"");
    pads->plug(0, u"Pedal USB");
    // Game controllers plugged in later are found once the clock has moved on, here by 2000 ms.
    timers->advance(2000);
    EXPECT_EQ(panel->usbLine()->text(), QStringLiteral("USB (controle de jogo): 1. Pedal USB, 4. Controle USB 4"));
    pads->unplug(0);
    // A pad that goes away is noticed much sooner than a new one is looked for: 10 ms are enough.
    // The other pad keeps its number 4.
    timers->advance(10);
    EXPECT_EQ(panel->usbLine()->text(), QStringLiteral("USB (controle de jogo): 4. Controle USB 4"));
}

// Opens the real dialog on the same controller, with a panel of its own. The base fixture's panel
// stays alive beside it, so two panels follow one controller.
class WahExpressionSheetDialogTest : public WahExpressionSheetTest {
protected:
    QDialog* open(QWidget& page) {
        sheet = showWahExpressionSheet(&page, controller.get(), inputs(), [this] { ++closedCount; });
        return sheet;
    }
    // A plain pointer that does not notice deletion. Tests take it afresh from open() after
    // closing a sheet.
    QDialog* sheet = nullptr;
    int closedCount = 0;
};

TEST_F(WahExpressionSheetDialogTest, OpensAtNinetyPercentOnTheWahTabEveryTime) {
    QWidget page;
    page.resize(1000, 800);
    ASSERT_NE(open(page), nullptr);
    // Nine tenths of the page's 800, at the page's full width.
    EXPECT_EQ(sheet->height(), 720);
    EXPECT_EQ(sheet->width(), 1000);
    EXPECT_TRUE(sheet->isModal());
    auto* content = sheet->findChild<WahExpressionPanel*>();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->tab(), 0);
    // Leaves the first sheet on the other tab, so that tab 0 after reopening shows that the choice
    // is not carried over.
    content->selectTab(1);
    sheet->reject();
    testing::spinEventLoop();
    // Rejecting the dialog counts as closing and runs the callback once.
    EXPECT_EQ(closedCount, 1);
    ASSERT_NE(open(page), nullptr);
    EXPECT_EQ(sheet->findChild<WahExpressionPanel*>()->tab(), 0);
    sheet->reject();
    testing::spinEventLoop();
}

TEST_F(WahExpressionSheetDialogTest, TabReachesTheSwitchTabsModesAndVoicesAndTheirKeysPressThem) {
    QWidget page;
    page.resize(1000, 800);
    page.show();
    ASSERT_NE(open(page), nullptr);
    sheet->activateWindow();
    // Qt reports no focus widget for the application while none of its windows is active, and the
    // key presses below go to that widget.
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    auto* content = sheet->findChild<WahExpressionPanel*>();
    ASSERT_NE(content, nullptr);

    // Tab reaches them in the order they are read.
    std::vector<QWidget*> expected = {content->onSwitch(), content->tabButton(0), content->tabButton(1),
                                      content->modeChip(false), content->modeChip(true)};
    // The tiles are expected in the order of the voice list, between the mode chips and the
    // fine-tuning button.
    for (const TavrixWahVoice& voice : tavrixWahVoices()) expected.push_back(content->voiceTile(voice.id));
    expected.push_back(content->fineToggle());
    std::vector<QWidget*> reached;
    sheet->setFocus(Qt::OtherFocusReason);
    // Sixty steps are more than the expected controls need. Other widgets on the way are passed
    // over and repeats ignored, so what remains is the order of first arrival.
    for (int step = 0; step < 60; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        if (std::find(expected.begin(), expected.end(), focus) != expected.end() &&
            std::find(reached.begin(), reached.end(), focus) == reached.end())
            reached.push_back(focus);
    }
    EXPECT_EQ(reached, expected);

    // Space and Enter press the focused control, once.
    const struct {
        // The common base class, because switches, chips, tiles and tab buttons are pressed alike.
        QAbstractButton* control;
        Qt::Key key;
        // Tells whether the press took effect. Each case starts from the state the one before it
        // left, so the order of the list matters.
        std::function<bool()> done;
    } presses[] = {
        {content->onSwitch(), Qt::Key_Space, [this] { return controller->wah().on; }},
        {content->onSwitch(), Qt::Key_Return, [this] { return !controller->wah().on; }},
        {content->modeChip(true), Qt::Key_Return, [this] { return controller->wah().autoWah; }},
        {content->modeChip(false), Qt::Key_Space, [this] { return !controller->wah().autoWah; }},
        {content->voiceTile("funk"), Qt::Key_Enter, [this] { return controller->wah().voice == "funk"; }},
        {content->voiceTile("classico"), Qt::Key_Space, [this] { return controller->wah().voice == "classico"; }},
        {content->fineToggle(), Qt::Key_Return, [content] { return content->fineSection()->isVisible(); }},
        {content->tabButton(1), Qt::Key_Return, [content] { return content->tab() == 1; }},
        {content->tabButton(0), Qt::Key_Space, [content] { return content->tab() == 0; }},
    };
    for (const auto& p : presses) {
        SCOPED_TRACE(p.control->objectName().toStdString() + " " + std::to_string(static_cast<int>(p.key)));
        int clicks = 0;
        // Counts the clicks of this round in a local variable, so the connection has to be cut
        // before the variable goes out of scope.
        const auto counted = QObject::connect(p.control, &QAbstractButton::clicked, [&clicks] { ++clicks; });
        p.control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(p.control->hasFocus());
        QTest::keyClick(p.control, p.key);
        testing::spinEventLoop();
        EXPECT_TRUE(p.done());
        // Exactly one click: a key handled twice would toggle a switch back or run the action
        // again.
        EXPECT_EQ(clicks, 1);
        QObject::disconnect(counted);
    }
    EXPECT_TRUE(sheet->isVisible());  // Enter pressed the control, not the sheet's default
    sheet->reject();
    testing::spinEventLoop();
}

TEST_F(WahExpressionSheetDialogTest, ClosingCancelsLearningOrFinishesCalibration) {
    QWidget page;
    page.resize(1000, 800);
    // Each round opens a sheet, starts something, closes it and then checks what is left. The one
    // case that stores a rig comes last, because the first case expects none.
    struct Case {
        const char* what;
        std::function<void()> during;
        std::function<void()> check;
    } cases[] = {
        {"learning a pedal", [this] { controller->learnPedal(1); },
         [this] {
             EXPECT_FALSE(controller->learningPedal());
             // Cancelled learning leaves the rig at its defaults and writes nothing to the
             // preferences.
             EXPECT_EQ(controller->router().rig, TavrixExpRig());
             EXPECT_FALSE(storedRig());
         }},
        {"learning the switch", [this] { controller->learnSwitch(); },
         [this] { EXPECT_FALSE(controller->learningSwitch()); }},
        {"calibrating with too little travel",
         [this] {
             controller->startCalibration(0);
             // A travel of 10 is too small, so closing ends the calibration and keeps the old
             // range.
             for (int v : {50, 60}) controller->feedMidi(0xB0, 11, v);
         },
         [this] {
             EXPECT_FALSE(controller->calibratingPedal());
             EXPECT_EQ(controller->router().rig.pedals[0].rawMin, 0);
         }},
        {"calibrating through enough travel",
         [this] {
             controller->startCalibration(0);
             // A travel of 100 is enough: closing applies it as CONCLUIR would, and the result is
             // stored too.
             for (int v : {10, 110}) controller->feedMidi(0xB0, 11, v);
         },
         [this] {
             EXPECT_FALSE(controller->calibratingPedal());
             EXPECT_EQ(controller->router().rig.pedals[0].rawMin, 10);
             EXPECT_EQ(controller->router().rig.pedals[0].rawMax, 110);
             ASSERT_TRUE(storedRig());
             EXPECT_EQ(TavrixExpRig::fromJson(Json::parse(storedRig()->toStdString())).pedals[0].rawMax, 110);
         }},
    };
    for (const Case& c : cases) {
        ASSERT_NE(open(page), nullptr) << c.what;
        c.during();
        auto* content = sheet->findChild<WahExpressionPanel*>();
        sheet->reject();
        testing::spinEventLoop();
        c.check();
        EXPECT_EQ(closedCount, 1) << c.what;
        // Reset so that the count of 1 holds for a single closing, not for the sum of the rounds.
        closedCount = 0;
        (void)content;
    }
    // Nothing in progress: closing changes nothing.
    ASSERT_NE(open(page), nullptr);
    // A copy, not a reference; otherwise the rig would be compared with itself.
    const TavrixExpRig before = controller->router().rig;
    sheet->reject();
    testing::spinEventLoop();
    EXPECT_EQ(controller->router().rig, before);
}

TEST_F(WahExpressionSheetDialogTest, TheWheelScrollsTheSheetOverUnfocusedControls) {
    QWidget page;
    page.resize(1000, 400);  // a short sheet, so it has room to scroll
    page.show();
    ASSERT_NE(open(page), nullptr);
    auto* content = sheet->findChild<WahExpressionPanel*>();
    ASSERT_NE(content, nullptr);
    // Searches direct children only, so it finds the sheet's own scroll area and not one nested
    // deeper.
    auto* scroll = sheet->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
    // Opens the fine-tuning section, since the slider under test has to be visible for the wheel
    // to act on it.
    content->fineToggle()->click();
    testing::spinEventLoop();
    WahSliderRow* minimum = content->fineSlider(QStringLiteral("MÍNIMA"));
    ASSERT_NE(minimum, nullptr);
    const auto& card = content->pedalCard(0);
    // The controls as shown, the wah and the rig as stored, and what reached the engine.
    const auto state = [&] {
        // Packs everything the wheel could change by mistake into one string, so a single
        // comparison before and after covers the widgets, the settings, the card writes, the
        // stored rig and the engine calls.
        std::ostringstream out;
        out << minimum->slider()->value() << " " << controller->wah().minHz << " " << card.taper->currentIndex() << " "
            << card.target->currentIndex() << " " << card.role->text().toStdString() << " " << cards.size() << " "
            << storedRig().value_or(QString()).toStdString();
        for (const auto& call : callsStartingWith("enqueue ")) out << " | " << call;
        return out.str();
    };
    testing::expectUnfocusedControlsScrollThePage(scroll, {{"wah minimum", minimum->slider(), state}});
    // The pedal controls are on the other tab, so they are tested in a second run after switching.
    content->selectTab(1);
    testing::spinEventLoop();
    testing::expectUnfocusedControlsScrollThePage(scroll, {{"pedal taper", card.taper, state},
                                                           {"pedal target", card.target, state}});
    sheet->reject();
    testing::spinEventLoop();
}

TEST_F(WahExpressionSheetDialogTest, ScreenshotsOfBothTabs) {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) TavrixTheme::dark().apply(*app);
    const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    ports->plug(u"FCB1010");
    midiInput->start();
    pads->plug(1, u"Pedal de expressão USB");
    // Lets the input find the pad before the sheet opens, so its name is in the picture.
    timers->advance(2000);
    apply(R"({"on": true, "voice": "vintage", "parkPosition": 0.35})",
          R"({"pedals": [{"target": "smart", "min": 0, "max": 100}, {"target": "ampGain", "min": 25, "max": 75}]})");
    controller->feedMidi(0xB0, 11, 90);

    QWidget page;
    page.setObjectName(QStringLiteral("tavrixPage"));
    page.resize(1440, 900);
    page.show();
    ASSERT_NE(open(page), nullptr);
    auto* content = sheet->findChild<WahExpressionPanel*>();
    ASSERT_NE(content, nullptr);
    testing::spinEventLoop();
    EXPECT_TRUE(sheet->grab().save(folder + QStringLiteral("/wah_sheet_wah.png")));
    // The fine-tuning section open, scrolled to the end.
    QTest::mouseClick(content->fineToggle(), Qt::LeftButton);
    testing::spinEventLoop();
    auto* scroll = sheet->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The maximum is read after the loop has run, because the opened section adds to the scroll
    // height only once it is laid out.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    testing::spinEventLoop();
    EXPECT_TRUE(sheet->grab().save(folder + QStringLiteral("/wah_sheet_wah_fine.png")));

    content->selectTab(1);
    // Started before the picture so that it shows a running calibration with its prompt. CC 7
    // feeds the second pedal, and it goes on until finishCalibration() near the end.
    controller->startCalibration(1);
    controller->feedMidi(0xB0, 7, 20);
    controller->feedMidi(0xB0, 7, 100);
    // The scroll area is shared by the tabs and was left at its end, so it is set back to the top.
    scroll->verticalScrollBar()->setValue(0);
    testing::spinEventLoop();
    EXPECT_TRUE(sheet->grab().save(folder + QStringLiteral("/wah_sheet_pedals.png")));
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    testing::spinEventLoop();
    EXPECT_TRUE(sheet->grab().save(folder + QStringLiteral("/wah_sheet_pedals_end.png")));
    // Every one-line text fits its label: nothing is cut off.
    const auto checkFits = [content](const char* where) {
        for (QLabel* l : content->findChildren<QLabel*>()) {
            if (!l->isVisible() || l->wordWrap() || l->text().isEmpty() || !l->pixmap().isNull()) continue;
            EXPECT_GE(l->width(), l->sizeHint().width()) << where << ": " << l->text().toStdString();
        }
        EXPECT_THAT(testing::clippedTexts(*content), ::testing::IsEmpty()) << where;
    };
    checkFits("pedals");
    // Auto mode on a smaller window.
    content->selectTab(0);
    QTest::mouseClick(content->modeChip(true), Qt::LeftButton);
    // Shrinks the open sheet itself, so the texts have to fit after a change of size and not just
    // at opening.
    sheet->resize(1024, 700);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    testing::spinEventLoop();
    EXPECT_TRUE(sheet->grab().save(folder + QStringLiteral("/wah_sheet_wah_auto.png")));
    checkFits("auto");
    // Ends the calibration begun for the pedals picture before the sheet closes.
    controller->finishCalibration();
    sheet->reject();
    testing::spinEventLoop();
}

}  // namespace
}  // namespace tavrix
