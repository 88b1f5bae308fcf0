// The morph editor page, offscreen, over the recording engine with fake actions and sources.
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_theme.h"
#include "features/morph/presentation/morph_editor_screen.h"
#include "features/guitar/domain/tavrix_guitar_settings.h"
#include "features/presets/domain/tavrix_amp_gain_range.h"
#include "support/app_theme.h"
#include "support/clipped_text.h"
#include "support/recording_bridge_fixture.h"
#include "support/event_loop.h"
#include "support/wheel_probe.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QTest>

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Looks through the whole widget tree by type and object name. A miss records a failure but does
// not stop the test, and null comes back, so a caller that must not go on adds its own ASSERT_NE.
template <typename T>
T* child(QWidget& root, const QString& name) {
    T* found = root.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

std::vector<std::string> sectionTitles(QWidget& root) {
    std::vector<std::string> out;
    for (QLabel* l : root.findChildren<QLabel*>(QStringLiteral("tavrixSectionHeader"))) {
        // isHidden() tells whether the label itself was hidden, so the titles can be read although
        // most tests here do not show the window.
        if (!l->isHidden()) out.push_back(l->text().toStdString());
    }
    return out;
}

// Drives the editor through its widgets and checks three outlets: the calls the recording engine
// received, the actions and signals collected in the vectors below, and the controller's settings.
// Tests change sources, if at all, before open(), which hands them to the editor.
class MorphEditorTest : public testing::RecordingBridgeTest {
protected:
    void SetUp() override {
        RecordingBridgeTest::SetUp();
        shared = std::move(bridge);
        // The ids have gaps, so a model is found by id and not by its place in the list; id 6 is
        // used later as one that is missing. Model 0 has no positions, 3 has three and 5 has two.
        sources.guitarModels = {
            TavrixGuitarModel{0, QStringLiteral("SUA GUITARRA (original)"), {}},
            TavrixGuitarModel{3, QStringLiteral("TELE"), {{QStringLiteral("PONTE"), {}}, {QStringLiteral("MEIO"), {}},
                                                          {QStringLiteral("BRAÇO"), {}}}},
            TavrixGuitarModel{5, QStringLiteral("ACÚSTICA"), {{QStringLiteral("MAGNÉTICO"), {}}, {QStringLiteral("PIEZO"), {}}}},
        };
        sources.builtInCabinetIds = {QStringLiteral("default_cabinet"), QStringLiteral("tavrix_gb_57_a")};
        // The prefix lets a test see that a row's text came through this function and not from the
        // id itself.
        sources.cabinetDisplayName = [](const QString& id) { return QStringLiteral("NAME ") + id; };
        // The callback is kept, not called, so a test decides when the library's list arrives and
        // can check the rows before and after.
        sources.usableIrIds = [this](TavrixMorphEditorSources::IrIdsDelivered d) { deliverIrs = std::move(d); };
    }
    void TearDown() override {
        // The editor is destroyed and its queued events are drained before the bridge it shares is
        // disposed of.
        editor.reset();
        testing::spinEventLoop();
        if (shared) shared->dispose();
        RecordingBridgeTest::TearDown();
    }
    // Builds the editor on a card named CLEAN. With no current settings it opens as a card that
    // has no morph yet. When it is called again in one test, the old editor is reset first;
    // otherwise the new one would be built while the old one is still alive.
    void open(const TavrixPresetValues& a, std::optional<TavrixMorphSettings> current = std::nullopt,
              TavrixGuitarSettings guitar = {}) {
        TavrixMorphEditorActions actions;
        // Saving succeeds at once: done() runs inside the call, so the close that follows it can
        // be checked right after a click.
        actions.save = [this](std::optional<TavrixMorphSettings> s, TavrixMorphEditorActions::Done done) {
            saved.push_back(std::move(s));
            done();
        };
        actions.applyM2 = [this](const TavrixPresetValues& side) { appliedM2.push_back(side); };
        actions.saveAsPreset = [this](const QString& name, const TavrixMorphSettings& s, TavrixMorphEditorActions::Done done) {
            savedAs.emplace_back(name, s);
            done();
        };
        editor = std::make_unique<MorphEditorScreen>(shared, QStringLiteral("CLEAN"), QColor(0x2E, 0xD6, 0xC9), a, current,
                                                     guitar, actions, sources);
        QObject::connect(editor.get(), &MorphEditorScreen::closeRequested, [this] { ++closes; });
        QObject::connect(editor.get(), &MorphEditorScreen::message, [this](const QString& m) { messages.push_back(m); });
    }
    const TavrixMorphSettings& s() { return editor->controller().settings(); }
    QComboBox* combo(const char* name) { return child<QComboBox>(*editor, QString::fromLatin1(name)); }
    // The object name sits on the inner QSlider, while the shown text belongs to the
    // TavrixValueSlider around it, so the lookup goes through the parent.
    TavrixValueSlider* slider(const QString& objectName) {
        auto* s = child<QSlider>(*editor, objectName);
        return s ? qobject_cast<TavrixValueSlider*>(s->parentWidget()) : nullptr;
    }
    TavrixSwitchRow* switchRow(const QString& label) {
        return child<TavrixSwitchRow>(*editor, QStringLiteral("morphSwitch_") + label);
    }
    // Acts as a user's pick. QComboBox sends activated() for user interaction and not for
    // setCurrentIndex(), so the signal is emitted by hand.
    void choose(QComboBox* c, int index) {
        c->setCurrentIndex(index);
        emit c->activated(index);
    }
    // Returns the calls of the latest table in sending order. It walks back from the newest call
    // to the one that starts a table, "enqueue 11 1 ", and puts each at the front. After a plain
    // opening it gives four calls: "11 1 0", "11 7 400", "11 8 400" and "11 6 0".
    std::vector<std::string> lastTable() const {
        const auto all = callsStartingWith("enqueue 11 ");
        std::vector<std::string> out;
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            out.insert(out.begin(), *it);
            if (it->rfind("enqueue 11 1 ", 0) == 0) break;
        }
        return out;
    }
    // Compares whole calls, so a shorter text does not match a longer call that begins with it.
    static bool contains(const std::vector<std::string>& v, const std::string& x) {
        return std::find(v.begin(), v.end(), x) != v.end();
    }

    std::shared_ptr<TavrixEngineBridge> shared;
    TavrixMorphEditorSources sources;
    // Stays empty until the editor asks for the library's list.
    TavrixMorphEditorSources::IrIdsDelivered deliverIrs;
    std::unique_ptr<MorphEditorScreen> editor;
    // An entry without a value means that the morph was removed from the card.
    std::vector<std::optional<TavrixMorphSettings>> saved;
    std::vector<std::pair<QString, TavrixMorphSettings>> savedAs;
    std::vector<TavrixPresetValues> appliedM2;
    std::vector<QString> messages;
    int closes = 0;
};

TEST_F(MorphEditorTest, OpeningWithoutMorphSendsAnEmptyTableAndShowsSideA) {
    TavrixPresetFields f;
    f.eqLowDb = 3.25;
    f.namModel = TavrixNamModelId::plexi;
    open(TavrixPresetValues(QStringLiteral("clean"), f));
    // B equals A, so the table has no entries, yet its opening call and its three closing calls
    // are still sent. The 7 call carries the rise time, as a later test shows by setting 900.
    EXPECT_THAT(calls(), ElementsAre("enqueue 11 1 0", "enqueue 11 7 400", "enqueue 11 8 400", "enqueue 11 6 0"));
    EXPECT_EQ(child<QLabel>(*editor, QStringLiteral("morphTitle"))->text(), QStringLiteral("MORPH  CLEAN"));
    // 3.25 is shown with one decimal; the stored value is not rounded by this.
    EXPECT_EQ(slider(QStringLiteral("morphSlider_Low"))->valueText(), QStringLiteral("3.3"));
    // The suffix marks B's choice as the same as A's. It belongs to the matching row, and row 0
    // stays without it.
    EXPECT_EQ(combo("morphAmpChoice")->currentText(), QStringLiteral("TAVRIX PLEXI  (igual ao A)"));
    EXPECT_EQ(combo("morphAmpChoice")->itemText(0), QStringLiteral("TAVRIX LSTM"));
    EXPECT_EQ(combo("morphDriveChoice")->currentText(), QStringLiteral("LEGACY  (igual ao A)"));
    // No current settings were passed to open(), so there is no morph to remove.
    EXPECT_FALSE(child<QPushButton>(*editor, QStringLiteral("morphRemove"))->isEnabled());
    EXPECT_TRUE(child<QLabel>(*editor, QStringLiteral("morphBusyNote"))->isHidden());
    EXPECT_TRUE(child<QPushButton>(*editor, QStringLiteral("morphListenA"))->isChecked());
}

TEST_F(MorphEditorTest, DelaySwitchOffAndOnKeepsItsSwitchAndEntries) {
    open(TavrixPresetValues(QStringLiteral("clean")));
    switchRow(QStringLiteral("Delay ligado em B"))->click();
    EXPECT_FALSE(s().b.delayOn);
    auto t = lastTable();
    EXPECT_TRUE(contains(t, "enqueue 11 5 700"));
    // An empty table takes 1 opening and 3 closing calls. The other 19 of these 23 come from the
    // delay: its entries and the "11 5 700" switch call.
    EXPECT_EQ(t.size(), 1u + 18 + 1 + 3);
    switchRow(QStringLiteral("Delay ligado em B"))->click();
    EXPECT_TRUE(s().b.delayOn);
    // B's delay is on again, as in A, but the table is rebuilt for this change and must still
    // carry the delay's switch and entries. Dropping them once the values match again is what this
    // test guards against.
    slider(QStringLiteral("morphSlider_Low"))->slider()->setValue(20);  // a later, unrelated change
    t = lastTable();
    EXPECT_TRUE(contains(t, "enqueue 11 5 700"));
    // These entries are recorded by key alone, without their values, so the exact comparison in
    // contains() finds them.
    for (const char* key : {"enqueue 11 2 702", "enqueue 11 2 710", "enqueue 11 2 720", "enqueue 11 2 730",
                            "enqueue 11 2 741", "enqueue 11 2 751", "enqueue 11 2 600"}) {
        EXPECT_TRUE(contains(t, key)) << key;
    }
}

TEST_F(MorphEditorTest, SlidersStoreThroughTheirTaperAndTheGainKnobThroughSideAsRange) {
    TavrixPresetFields f;
    f.namModel = TavrixNamModelId::plexi;
    open(TavrixPresetValues(QStringLiteral("clean"), f));
    auto* gain = slider(QStringLiteral("morphSlider_Gain do amp"));
    // The slider counts in tenths of a knob step, so 100 is knob 10, which is stored as the dB
    // value at the top of the plexi range.
    gain->slider()->setValue(100);  // knob 10
    EXPECT_DOUBLE_EQ(s().b.ampPreampGainDb, TavrixAmpGainRange::forModel(TavrixNamModelId::plexi).dbOf(10));
    // B's amp changes, the knob still reads through A's range.
    choose(combo("morphAmpChoice"), 0);
    // B has moved to the first amp in the list while A is still plexi. Reading the stored dB
    // through the new amp's range could move the knob although nobody touched it.
    EXPECT_EQ(gain->valueText(), QStringLiteral("10.0"));

    auto* lowCut = slider(QStringLiteral("morphSlider_Low cut (Hz)"));
    lowCut->slider()->setValue(lowCut->slider()->maximum());
    // The ends of the slider must land on the ends of the range, 2000 and 30 Hz. The small
    // tolerance allows for rounding in the taper.
    EXPECT_NEAR(s().b.delayFeedbackLowCutHz, 2000, 1e-6);
    lowCut->slider()->setValue(0);
    EXPECT_NEAR(s().b.delayFeedbackLowCutHz, 30, 1e-6);
    EXPECT_EQ(lowCut->valueText(), QStringLiteral("30"));

    auto* ratio = slider(QStringLiteral("morphSlider_Comp ratio"));
    ratio->slider()->setValue(ratio->slider()->maximum());
    EXPECT_NEAR(s().b.compressorRatio, 20, 1e-6);

    // The shown value is clamped; the field keeps its value until the slider moves.
    editor->controller().edit([](TavrixPresetValues& b) { b.reverbDecayMs = 20000; });
    EXPECT_EQ(slider(QStringLiteral("morphSlider_Decay (ms)"))->valueText(), QStringLiteral("8000"));
    EXPECT_EQ(s().b.reverbDecayMs, 20000);
}

TEST_F(MorphEditorTest, CabinetChoicesAndSameAsA) {
    TavrixPresetFields f;
    f.cabinetIrId = QStringLiteral("tavrix_gb_57_a");
    TavrixMorphSettings current = TavrixMorphSettings::fromA(TavrixPresetValues(QStringLiteral("clean"), f));
    current.b.cabinetIrId = QStringLiteral("lib:own");
    open(TavrixPresetValues(QStringLiteral("clean"), f), current);
    // The empty id in row 0 means "same as A". B's own cabinet is listed last while the library's
    // list has not been delivered.
    EXPECT_THAT(editor->cabinetChoices(),
                ElementsAre(QString(), QStringLiteral("default_cabinet"), QStringLiteral("tavrix_gb_57_a"), QStringLiteral("lib:own")));
    // Holds once the editor has asked for the list; calling an empty function would throw.
    ASSERT_TRUE(deliverIrs);
    // default_cabinet is already among the built-in rows and lib:own is already B's, so neither
    // appears twice: 1 + 2 built-in + 2 library rows make 5.
    deliverIrs({QStringLiteral("lib:one"), QStringLiteral("default_cabinet"), QStringLiteral("lib:own")});
    EXPECT_EQ(combo("morphCabinetChoice")->count(), 5);
    EXPECT_THAT(editor->cabinetChoices(), ElementsAre(QString(), QStringLiteral("default_cabinet"),
                                                      QStringLiteral("tavrix_gb_57_a"), QStringLiteral("lib:one"),
                                                      QStringLiteral("lib:own")));
    // The selection follows the id and not the row number, which moved from 3 to 4 when lib:one
    // was put in before it.
    EXPECT_EQ(combo("morphCabinetChoice")->currentText(), QStringLiteral("NAME lib:own"));
    EXPECT_EQ(combo("morphCabinetChoice")->itemText(0), QStringLiteral("IGUAL AO A"));
    EXPECT_TRUE(tavrixMorphHasM2(editor->controller().sideA(), s().b));

    choose(combo("morphCabinetChoice"), 0);
    // Picking row 0 copies A's actual id into B; the empty id of that row is not stored.
    EXPECT_EQ(s().b.cabinetIrId, std::optional<QString>(QStringLiteral("tavrix_gb_57_a")));
    EXPECT_FALSE(tavrixMorphHasM2(editor->controller().sideA(), s().b));
    // A's cabinet also has a row of its own, row 2, but an equal B is shown as "same as A".
    EXPECT_EQ(combo("morphCabinetChoice")->currentIndex(), 0);
    // lib:own stays listed as a usable library entry.
    EXPECT_EQ(editor->cabinetChoices().size(), 5u);
    choose(combo("morphCabinetChoice"), 1);
    EXPECT_EQ(s().b.cabinetIrId, std::optional<QString>(QStringLiteral("default_cabinet")));
}

TEST_F(MorphEditorTest, AmpChangeAppliesAtOnceOnlyWhileListeningToB) {
    open(TavrixPresetValues(QStringLiteral("clean")));
    choose(combo("morphAmpChoice"), 3);
    EXPECT_EQ(s().b.namModel, TavrixNamModelId::plexi);
    // The editor opens listening to A, so a change to B's amp is stored without being applied to
    // what is heard.
    EXPECT_THAT(appliedM2, IsEmpty());
    EXPECT_EQ(combo("morphAmpChoice")->currentText(), QStringLiteral("TAVRIX PLEXI"));
    // Clears the calls made by opening and by the amp change, so the next check sees the listen
    // button's call alone.
    recorder.reset();
    QTest::mouseClick(child<QPushButton>(*editor, QStringLiteral("morphListenB")), Qt::LeftButton);
    // Switching sides sends one call and does not send the table again.
    EXPECT_THAT(calls(), ElementsAre("enqueue 11 9 1"));
    ASSERT_EQ(appliedM2.size(), 1u);
    // The amp picked while A was heard is applied now, at the moment of the switch.
    EXPECT_EQ(appliedM2[0].namModel, TavrixNamModelId::plexi);
    EXPECT_TRUE(child<QPushButton>(*editor, QStringLiteral("morphListenB"))->isChecked());
    EXPECT_FALSE(child<QPushButton>(*editor, QStringLiteral("morphListenA"))->isChecked());
    choose(combo("morphAmpChoice"), 6);
    // While B is heard, a pick is applied at once, and the whole side is handed over each time.
    ASSERT_EQ(appliedM2.size(), 2u);
    EXPECT_EQ(appliedM2[1].namModel, TavrixNamModelId::markIIC);
    choose(combo("morphDriveChoice"), 2);
    ASSERT_EQ(appliedM2.size(), 3u);
    EXPECT_EQ(appliedM2[2].driveModel, TavrixDriveModelId::santo);
}

TEST_F(MorphEditorTest, GuitarRowsFollowTheModelThatApplies) {
    // Model 0 has no positions to choose from, so a hint stands in place of the guitar controls.
    open(TavrixPresetValues(QStringLiteral("clean")));  // no guitar on A, current guitar model 0
    EXPECT_THAT(sectionTitles(*editor), ::testing::Contains("GUITARRA EM B"));
    EXPECT_NE(editor->findChild<QLabel*>(QStringLiteral("morphGuitarHint")), nullptr);
    EXPECT_EQ(editor->findChild<QSlider*>(QStringLiteral("morphGuitarVolume")), nullptr);
    EXPECT_EQ(editor->findChild<TavrixSwitchRow*>(QStringLiteral("morphGuitarPiezo")), nullptr);

    editor.reset();
    testing::spinEventLoop();
    // A still names no guitar, so the player's current one applies: model 3, position 2, volume 7,
    // tone 4, piezo effects off.
    open(TavrixPresetValues(QStringLiteral("clean")), std::nullopt, TavrixGuitarSettings{3, 2, 7, 4, false});
    EXPECT_THAT(sectionTitles(*editor), ::testing::Contains("GUITARRA EM B (TELE)"));
    EXPECT_EQ(editor->findChild<TavrixSwitchRow*>(QStringLiteral("morphGuitarPiezo")), nullptr);
    EXPECT_TRUE(child<QPushButton>(*editor, QStringLiteral("morphGuitarPosition2"))->isChecked());
    EXPECT_EQ(slider(QStringLiteral("morphGuitarVolume"))->valueText(), QStringLiteral("7.0"));
    // A chip writes all five fields as shown, then the position.
    child<QPushButton>(*editor, QStringLiteral("morphGuitarPosition3"))->click();
    // B had no guitar of its own until now. The click must store the model, volume and tone on
    // show as well, or the position would be stored without the guitar it belongs to.
    EXPECT_EQ(s().b.guitarModel, std::optional<int>(3));
    EXPECT_EQ(s().b.guitarPosition, 3);
    EXPECT_EQ(s().b.guitarVolume, 7);
    EXPECT_EQ(s().b.guitarTone, 4);
    EXPECT_TRUE(editor->controller().m2Edited());

    editor.reset();
    testing::spinEventLoop();
    TavrixPresetFields f;
    // A's own guitar takes precedence over the current one, which open() leaves at its default
    // here.
    f.guitarModel = 5;
    open(TavrixPresetValues(QStringLiteral("clean"), f));
    EXPECT_THAT(sectionTitles(*editor), ::testing::Contains("GUITARRA EM B (ACÚSTICA)"));
    auto* piezo = child<TavrixSwitchRow>(*editor, QStringLiteral("morphGuitarPiezo"));
    ASSERT_NE(piezo, nullptr);
    EXPECT_EQ(piezo->text(), QStringLiteral("PIEZO COM EFEITOS em B"));
    piezo->click();
    EXPECT_TRUE(s().b.guitarPiezoFx);
    EXPECT_TRUE(tavrixMorphHasM2(editor->controller().sideA(), s().b));

    // A model missing from the list shows the list's first model and no positions.
    editor.reset();
    testing::spinEventLoop();
    // The listed ids are 0, 3 and 5. For id 6 the title falls back to the first entry, and no
    // position chip may appear, since position numbers belong to a particular model.
    f.guitarModel = 6;
    open(TavrixPresetValues(QStringLiteral("clean"), f));
    EXPECT_THAT(sectionTitles(*editor), ::testing::Contains("GUITARRA EM B (SUA GUITARRA (original))"));
    EXPECT_EQ(editor->findChild<QPushButton*>(QStringLiteral("morphGuitarPosition1")), nullptr);
}

TEST_F(MorphEditorTest, BEqualsATurnsMomentaryOffAndRemoveNeedsAnExistingMorph) {
    TavrixMorphSettings current = TavrixMorphSettings::fromA(TavrixPresetValues(QStringLiteral("clean")));
    current.b.eqHighDb = 6;
    current.momentary = true;
    // Set away from the default of 400, so that the check after "B equals A" can tell a kept rise
    // time from a reset one.
    current.riseMs = 1500;
    open(TavrixPresetValues(QStringLiteral("clean")), current);
    auto* momentary = child<TavrixSwitchRow>(*editor, QStringLiteral("morphMomentary"));
    EXPECT_TRUE(momentary->isChecked());
    EXPECT_EQ(slider(QStringLiteral("morphRise"))->valueText(), QStringLiteral("1500"));
    child<QPushButton>(*editor, QStringLiteral("morphBEqualsA"))->click();
    EXPECT_FALSE(momentary->isChecked());
    // Making B equal to A clears the momentary mode and B's values but leaves the rise time as it
    // was.
    EXPECT_FALSE(s().momentary);
    EXPECT_EQ(s().riseMs, 1500);
    EXPECT_EQ(s().b.eqHighDb, 0);

    // The momentary switch sends nothing.
    recorder.reset();
    momentary->click();
    EXPECT_TRUE(s().momentary);
    EXPECT_THAT(calls(), IsEmpty());

    auto* remove = child<QPushButton>(*editor, QStringLiteral("morphRemove"));
    // Enabled because the editor was opened with settings. Making B equal to A did not count as a
    // removal.
    EXPECT_TRUE(remove->isEnabled());
    remove->click();
    ASSERT_EQ(saved.size(), 1u);
    // Removal uses the same save action with no settings in it, and the editor closes when that
    // reports done.
    EXPECT_FALSE(saved[0].has_value());
    EXPECT_EQ(closes, 1);
}

TEST_F(MorphEditorTest, TestWithoutSavingKeepsTheEditedSettings) {
    open(TavrixPresetValues(QStringLiteral("clean")));
    auto* test = child<QPushButton>(*editor, QStringLiteral("morphTestWithoutSaving"));
    EXPECT_THAT(test->toolTip().toStdString(), HasSubstr("Usa o MORPH neste card até fechar o app."));
    slider(QStringLiteral("morphRise"))->slider()->setValue(900);
    // The last three calls of a table are 7, 8 and 6, so the third from the end is the rise time,
    // whatever the number of entries before it.
    EXPECT_EQ(lastTable()[lastTable().size() - 3], "enqueue 11 7 900");
    test->click();
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_TRUE(saved[0].has_value());
    // The save action receives the edited settings, not the ones the editor was opened with.
    EXPECT_EQ(saved[0]->riseMs, 900);
    EXPECT_EQ(closes, 1);
}

TEST_F(MorphEditorTest, SaveAsPresetDialog) {
    open(TavrixPresetValues(QStringLiteral("clean")));
    // The click returns while the dialog is still open, so the test can reach it through
    // nameDialog().
    child<QPushButton>(*editor, QStringLiteral("morphSaveAsPreset"))->click();
    QDialog* dialog = editor->nameDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("SALVAR COMO PRESET"));
    auto* field = child<QLineEdit>(*dialog, QStringLiteral("morphPresetName"));
    // The suggestion is made from the card's name, CLEAN, and not from the preset's id, clean.
    EXPECT_EQ(field->text(), QStringLiteral("CLEAN A-B"));
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Nome do preset"));

    // Blank name: nothing happens and the editor stays.
    field->setText(QStringLiteral("    "));
    child<QPushButton>(*dialog, QStringLiteral("morphNameSave"))->click();
    testing::spinEventLoop();
    EXPECT_THAT(saved, IsEmpty());
    EXPECT_THAT(savedAs, IsEmpty());
    EXPECT_EQ(closes, 0);

    // Cancel: nothing either.
    child<QPushButton>(*editor, QStringLiteral("morphSaveAsPreset"))->click();
    ASSERT_NE(editor->nameDialog(), nullptr);
    child<QPushButton>(*editor->nameDialog(), QStringLiteral("morphNameCancel"))->click();
    testing::spinEventLoop();
    EXPECT_THAT(savedAs, IsEmpty());

    // Submitted from the keyboard: trimmed, saved on the card, then as a preset; then closes.
    child<QPushButton>(*editor, QStringLiteral("morphSaveAsPreset"))->click();
    // The field is looked up again in the dialog opened by this click; the earlier pointer belongs
    // to the first dialog.
    field = child<QLineEdit>(*editor->nameDialog(), QStringLiteral("morphPresetName"));
    field->setText(QStringLiteral("  Meu Clean  "));
    QTest::keyClick(field, Qt::Key_Return);
    testing::spinEventLoop();
    // One save and one preset: the blank and cancelled rounds before must have left nothing in
    // either list.
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_EQ(savedAs.size(), 1u);
    EXPECT_EQ(savedAs[0].first, QStringLiteral("Meu Clean"));
    EXPECT_THAT(messages, ElementsAre(QStringLiteral("Preset \"Meu Clean\" salvo em MEUS PRESETS com o MORPH")));
    EXPECT_EQ(closes, 1);
}

TEST_F(MorphEditorTest, FullQueueShowsTheBusyNoteUntilASendSucceeds) {
    open(TavrixPresetValues(QStringLiteral("clean")));
    // Room for 0 calls makes the sends fail, and -1 further down lifts the limit. The limit is set
    // after open(), so the opening table has gone through and the note starts hidden.
    recorder.setQueueRoom(0);
    ::testing::internal::CaptureStderr();
    // Both changes fail to send, yet the log compared below holds a single line: a repeated
    // failure is not reported again.
    slider(QStringLiteral("morphSlider_Low"))->slider()->setValue(30);
    slider(QStringLiteral("morphSlider_Low"))->slider()->setValue(40);
    const std::string log = ::testing::internal::GetCapturedStderr();
    auto* note = child<QLabel>(*editor, QStringLiteral("morphBusyNote"));
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(note->text(), QStringLiteral("Motor ocupado: ajuste de novo para reenviar."));
    EXPECT_EQ(log, "TAVRIX MORPH: fila do motor cheia, tabela não enviada\n");
    recorder.setQueueRoom(-1);
    // Lifting the limit does not send anything by itself. The next change sends the table, and
    // that success hides the note.
    slider(QStringLiteral("morphSlider_Low"))->slider()->setValue(50);
    EXPECT_TRUE(note->isHidden());
}

TEST_F(MorphEditorTest, EveryControlHasItsTextAsAccessibleName) {
    open(TavrixPresetValues(QStringLiteral("clean")));
    for (QSlider* s : editor->findChildren<QSlider*>()) EXPECT_FALSE(s->accessibleName().isEmpty()) << s->objectName().toStdString();
    for (QComboBox* c : editor->findChildren<QComboBox*>()) EXPECT_FALSE(c->accessibleName().isEmpty());
    // A switch row must be announced with exactly the text it shows; for sliders and choosers a
    // name that is not empty is enough.
    for (TavrixSwitchRow* s : editor->findChildren<TavrixSwitchRow*>()) EXPECT_EQ(s->accessibleName(), s->text());
}

// The page as a player sees it, written into the build folder.
TEST_F(MorphEditorTest, TheWheelScrollsThePageOverUnfocusedControls) {
    open(TavrixPresetValues(QStringLiteral("clean")), std::nullopt, TavrixGuitarSettings{3, 2, 7, 4, false});
    editor->resize(1200, 400);  // short, so the page has room to scroll
    editor->show();
    testing::spinEventLoop();
    auto* gain = slider(QStringLiteral("morphSlider_Gain do amp"));
    auto* tone = slider(QStringLiteral("morphGuitarTone"));
    QComboBox* amp = combo("morphAmpChoice");
    ASSERT_NE(gain, nullptr);
    ASSERT_NE(tone, nullptr);
    ASSERT_NE(amp, nullptr);
    // Side B as shown and stored, and what reached the engine.
    const auto state = [&] {
        std::ostringstream out;
        out << gain->valueText().toStdString() << " " << tone->valueText().toStdString() << " " << amp->currentIndex()
            << " " << s().b.ampPreampGainDb << " " << s().b.guitarTone << " " << static_cast<int>(s().b.namModel);
        for (const auto& call : callsStartingWith("enqueue ")) out << " | " << call;
        return out.str();
    };
    testing::expectUnfocusedControlsScrollThePage(child<QScrollArea>(*editor, QStringLiteral("morphScroll")),
                                                  {{"amp gain slider", gain->slider(), state},
                                                   {"guitar tone", tone->slider(), state},
                                                   {"amp chooser", amp, state}});
}

TEST_F(MorphEditorTest, TheGuitarsPositionChipsShowTheirWholeText) {
    // The theme is in place before the first editor is built, because fonts and padding decide
    // whether a text fits.
    const testing::ScopedAppTheme theme;
    // The app's own guitar list replaces the fixture's short one, which has neither model 1 nor
    // model 4.
    sources.guitarModels = tavrixGuitarModels();
    const struct {
        QSize window;
        TavrixGuitarSettings guitar;
        const char* picture;
    } cases[] = {
        {{1440, 900}, {1, 5, 7, 4, false}, "morph_editor_guitar.png"},  // P29 on "5 BRAÇO"
        {{1024, 640}, {1, 5, 7, 4, false}, "morph_editor_guitar_small.png"},
        {{1024, 640}, {4, 7, 7, 4, false}, nullptr},  // PI20: the longest row, "ALTER BRAÇO" chosen
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.guitar.model) + " at " + std::to_string(c.window.width()));
        open(TavrixPresetValues(QStringLiteral("clean")), std::nullopt, c.guitar);
        editor->resize(c.window);
        editor->show();
        testing::spinEventLoop();
        auto* chosen = child<QPushButton>(*editor, QStringLiteral("morphGuitarPosition%1").arg(c.guitar.position));
        ASSERT_NE(chosen, nullptr);
        EXPECT_TRUE(chosen->isChecked());
        std::vector<testing::ClippedText> chips;
        for (const auto& clipped : testing::clippedTexts(*chosen->parentWidget())) {
            // The search covers everything beside the chips too, so the result is narrowed to the
            // position chips by object name.
            if (clipped.objectName.startsWith(QStringLiteral("morphGuitarPosition"))) chips.push_back(clipped);
        }
        EXPECT_THAT(chips, IsEmpty());
        if (c.picture) {
            auto* scroll = child<QScrollArea>(*editor, QStringLiteral("morphScroll"));
            // In a short window the chips may lie below the visible part, and grab() takes what is
            // in view.
            scroll->ensureWidgetVisible(chosen);
            testing::spinEventLoop();
            const QDir dir(QStringLiteral(TAVRIX_SCREENSHOT_DIR));
            ASSERT_TRUE(QDir().mkpath(dir.path()));
            EXPECT_TRUE(editor->grab().save(dir.filePath(QString::fromLatin1(c.picture))));
        }
        // Each case starts with no editor left from the one before, since open() would otherwise
        // build the next one first.
        editor.reset();
        testing::spinEventLoop();
    }
}

TEST_F(MorphEditorTest, Screenshot) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    // The theme changes the whole application, so the sheet, palette and style are kept here and
    // put back at the end for the tests that follow in this process.
    const QString oldSheet = app->styleSheet();
    const QPalette oldPalette = QApplication::palette();
    const QString oldStyle = app->style()->name();
    TavrixTheme::dark().apply(*app);

    TavrixPresetFields f;
    f.guitarModel = 5;
    f.guitarPosition = 2;
    f.cabinetIrId = QStringLiteral("default_cabinet");
    TavrixMorphSettings current = TavrixMorphSettings::fromA(TavrixPresetValues(QStringLiteral("clean"), f));
    // B differs from A in the delay switch and the amp gain, so the picture shows an edited morph.
    current.b.delayOn = false;
    current.b.ampPreampGainDb = 6;
    open(TavrixPresetValues(QStringLiteral("clean"), f), current);
    editor->controller().listen(true);
    // With the queue closed for this one edit, the send fails and the busy note appears. Opening
    // the queue again sends nothing, so the note is still there in the pictures.
    recorder.setQueueRoom(0);
    editor->controller().edit([](TavrixPresetValues& b) { b.eqHighDb = 4; });
    recorder.setQueueRoom(-1);
    editor->resize(1440, 900);
    editor->show();
    testing::spinEventLoop();
    const QDir dir(QStringLiteral(TAVRIX_SCREENSHOT_DIR));
    ASSERT_TRUE(QDir().mkpath(dir.path()));
    EXPECT_TRUE(editor->grab().save(dir.filePath(QStringLiteral("morph_editor.png"))));
    EXPECT_THAT(testing::clippedTexts(*editor), IsEmpty());
    auto* scroll = child<QScrollArea>(*editor, QStringLiteral("morphScroll"));
    // The first picture shows the top of the page; this one shows its end.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    testing::spinEventLoop();
    EXPECT_TRUE(editor->grab().save(dir.filePath(QStringLiteral("morph_editor_end.png"))));
    // The same editor is made smaller, so texts must also fit after a resize and not just when
    // first laid out.
    editor->resize(1024, 640);
    testing::spinEventLoop();
    EXPECT_TRUE(editor->grab().save(dir.filePath(QStringLiteral("morph_editor_small.png"))));
    EXPECT_THAT(testing::clippedTexts(*editor), IsEmpty());
    child<QPushButton>(*editor, QStringLiteral("morphSaveAsPreset"))->click();
    testing::spinEventLoop();
    ASSERT_NE(editor->nameDialog(), nullptr);
    // The dialog is given its preferred size, so the check for cut texts judges the layout the
    // dialog asks for.
    editor->nameDialog()->resize(editor->nameDialog()->sizeHint());
    EXPECT_TRUE(editor->nameDialog()->grab().save(dir.filePath(QStringLiteral("morph_editor_name_dialog.png"))));
    EXPECT_THAT(testing::clippedTexts(*editor->nameDialog()), IsEmpty());
    // Closes the dialog without saving before the application's look is put back.
    editor->nameDialog()->reject();
    editor->hide();

    app->setStyleSheet(oldSheet);
    QApplication::setPalette(oldPalette);
    QApplication::setStyle(oldStyle);
}

}  // namespace
}  // namespace tavrix
