// The morph editor's operations against the recording engine: what each edit sends, the keys that
// stay, listening and M2, the busy note and the save steps.
#include "features/morph/application/tavrix_morph_editor_controller.h"
#include "support/recording_bridge_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tavrix {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Runs the controller on the recording bridge, with its three outside actions replaced by
// recorders. The two save actions do not finish by themselves: their callbacks are parked in
// pendingSave and pendingSaveAs, and a test calls them when it wants the save to complete. That
// makes the state between two steps visible. Close requests and messages are collected from the
// controller's signals.
class MorphEditorControllerTest : public testing::RecordingBridgeTest {
protected:
    void SetUp() override {
        RecordingBridgeTest::SetUp();
        // The controller shares ownership of the bridge, so it is moved out of the base fixture,
        // whose own pointer is empty from here on.
        shared = std::move(bridge);
    }
    void TearDown() override {
        // The base no longer holds the bridge, so it has to be disposed here. In the
        // disposed-bridge test this is the second dispose.
        if (shared) shared->dispose();
        RecordingBridgeTest::TearDown();
    }
    std::unique_ptr<TavrixMorphEditorController> make(const TavrixPresetValues& a,
                                                      std::optional<TavrixMorphSettings> current = std::nullopt) {
        TavrixMorphEditorActions actions;
        actions.save = [this](std::optional<TavrixMorphSettings> s, TavrixMorphEditorActions::Done done) {
            saved.push_back(s);
            pendingSave = std::move(done);
        };
        actions.applyM2 = [this](const TavrixPresetValues& side) { appliedM2.push_back(side); };
        actions.saveAsPreset = [this](const QString& name, const TavrixMorphSettings& s, TavrixMorphEditorActions::Done done) {
            savedAs.emplace_back(name, s);
            pendingSaveAs = std::move(done);
        };
        auto c = std::make_unique<TavrixMorphEditorController>(shared, a, current, TavrixGuitarSettings{}, actions);
        // The lambda captures the fixture with no context object. This holds because each
        // controller is local to its test and its connections end with it, before the fixture
        // goes.
        QObject::connect(c.get(), &TavrixMorphEditorController::closeRequested, [this] { ++closes; });
        QObject::connect(c.get(), &TavrixMorphEditorController::message,
                         [this](const QString& m) { messages.push_back(m.toStdString()); });
        return c;
    }
    // The morph messages of the last send (from its code 1 on).
    std::vector<std::string> lastTable() const {
        // Walks back from the newest morph message to the nearest code 1, which opens a table, and
        // inserts at the front to restore the sending order. A listen message sent after the table
        // would be included too.
        const auto all = callsStartingWith("enqueue 11 ");
        std::vector<std::string> out;
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            out.insert(out.begin(), *it);
            // The space after the 1 keeps codes such as 10 from matching.
            if (it->rfind("enqueue 11 1 ", 0) == 0) break;
        }
        return out;
    }
    static bool contains(const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    }

    std::shared_ptr<TavrixEngineBridge> shared;
    std::vector<std::optional<TavrixMorphSettings>> saved;
    std::vector<std::pair<QString, TavrixMorphSettings>> savedAs;
    std::vector<TavrixPresetValues> appliedM2;
    std::vector<std::string> messages;
    TavrixMorphEditorActions::Done pendingSave;
    TavrixMorphEditorActions::Done pendingSaveAs;
    int closes = 0;
};

TEST_F(MorphEditorControllerTest, OpeningWithoutMorphSendsAnEmptyTable) {
    auto c = make(TavrixPresetValues(QStringLiteral("a")));
    c->open();
    // Even with nothing to morph a table goes out: code 1 opens it, 7 and 8 carry the rise and
    // fall times, and 6 ends it.
    EXPECT_THAT(calls(), ElementsAre("enqueue 11 1 0", "enqueue 11 7 400", "enqueue 11 8 400", "enqueue 11 6 0"));
    EXPECT_EQ(c->settings(), TavrixMorphSettings::fromA(TavrixPresetValues(QStringLiteral("a"))));
    EXPECT_FALSE(c->openedWithMorph());
}

TEST_F(MorphEditorControllerTest, OpeningWithSettingsEditsACopyAndSendsItsTable) {
    TavrixMorphSettings s = TavrixMorphSettings::fromA(TavrixPresetValues(QStringLiteral("a")));
    s.b.eqHighDb = 5;
    s.riseMs = 120;
    s.momentary = true;
    auto c = make(TavrixPresetValues(QStringLiteral("a")), s);
    c->open();
    EXPECT_TRUE(c->openedWithMorph());
    // Each differing value takes three messages: code 2 with the key, 3 with A's value and 4 with
    // B's. Here key 620 goes from 0 to 5. The momentary flag adds no message.
    EXPECT_THAT(calls(), ElementsAre("enqueue 11 1 0", "enqueue 11 2 620", "enqueue 11 3 0", "enqueue 11 4 5",
                                     "enqueue 11 7 120", "enqueue 11 8 400", "enqueue 11 6 0"));
    EXPECT_EQ(c->settings(), s);
}

TEST_F(MorphEditorControllerTest, DelaySwitchedOffAndOnStaysInEveryLaterTable) {
    auto c = make(TavrixPresetValues(QStringLiteral("a")));
    c->open();
    c->edit([](TavrixPresetValues& b) { b.delayOn = false; });
    auto t = lastTable();
    // Switching the delay brings in a code 5 entry for the switch and also the delay's value keys,
    // although those values are equal on both sides.
    EXPECT_TRUE(contains(t, "enqueue 11 5 700"));
    EXPECT_TRUE(contains(t, "enqueue 11 2 720"));  // mix
    c->edit([](TavrixPresetValues& b) { b.delayOn = true; });
    c->edit([](TavrixPresetValues& b) { b.delayMixPercent = 60; });
    t = lastTable();
    // The delay is on for both sides again, yet the switch entry stays: a key that was sent once
    // is kept in later tables.
    EXPECT_TRUE(contains(t, "enqueue 11 5 700"));
    for (const char* key : {"enqueue 11 2 702", "enqueue 11 2 710", "enqueue 11 2 720", "enqueue 11 2 730",
                            "enqueue 11 2 741", "enqueue 11 2 751"}) {
        EXPECT_TRUE(contains(t, key)) << key;
    }
    // A's and B's own values now: mix 30 -> 60.
    const auto mix = std::find(t.begin(), t.end(), "enqueue 11 2 720");
    // Guards the two reads past the iterator below.
    ASSERT_NE(mix, t.end());
    EXPECT_EQ(*(mix + 1), "enqueue 11 3 30");
    EXPECT_EQ(*(mix + 2), "enqueue 11 4 60");
    // One opening message, six keys of three messages, one switch entry, then the two times and
    // the end: 23.
    EXPECT_EQ(t.size(), 1u + 6 * 3 + 1 + 3);
}

TEST_F(MorphEditorControllerTest, M2ChangeAppliesAtOnceOnlyWhileListeningToB) {
    auto c = make(TavrixPresetValues(QStringLiteral("a")));
    c->open();
    c->editM2([](TavrixPresetValues& b) { b.namModel = TavrixNamModelId::plexi; });
    // The amp model does not travel in the table; it goes through applyM2, which stays unused
    // while side A is heard.
    EXPECT_THAT(appliedM2, IsEmpty());
    recorder.reset();
    c->listen(true);
    EXPECT_THAT(calls(), ElementsAre("enqueue 11 9 1"));
    ASSERT_EQ(appliedM2.size(), 1u);
    EXPECT_EQ(appliedM2[0].namModel, TavrixNamModelId::plexi);
    c->editM2([](TavrixPresetValues& b) { b.driveModel = TavrixDriveModelId::acLead; });
    ASSERT_EQ(appliedM2.size(), 2u);
    EXPECT_EQ(appliedM2[1].driveModel, TavrixDriveModelId::acLead);
    c->listen(false);
    // Going back to A applies A's models, since B's were in use until now.
    ASSERT_EQ(appliedM2.size(), 3u);
    EXPECT_EQ(appliedM2[2].namModel, TavrixNamModelId::lstm);  // side A
}

TEST_F(MorphEditorControllerTest, ListeningWithoutM2SendsOnlyTheSide) {
    auto c = make(TavrixPresetValues(QStringLiteral("a")));
    c->open();
    c->edit([](TavrixPresetValues& b) { b.eqLowDb = 2; });
    recorder.reset();
    c->listen(true);
    c->listen(false);
    EXPECT_THAT(calls(), ElementsAre("enqueue 11 9 1", "enqueue 11 9 0"));
    EXPECT_THAT(appliedM2, IsEmpty());
    // An M2 edit made equal again still counts as edited.
    c->editM2([](TavrixPresetValues& b) { b.driveModel = TavrixDriveModelId::ice; });
    // This brings the drive model back to A's value, but listen(true) below still applies side B
    // once.
    c->editM2([](TavrixPresetValues& b) { b.driveModel = TavrixDriveModelId::legacy; });
    c->listen(true);
    EXPECT_EQ(appliedM2.size(), 1u);
}

// Resetting replaces B's values and the momentary flag, but the rise and fall times, 900 and 50,
// are left as the user set them.
TEST_F(MorphEditorControllerTest, BEqualsATurnsMomentaryOffAndKeepsTheTimes) {
    TavrixMorphSettings s = TavrixMorphSettings::fromA(TavrixPresetValues(QStringLiteral("a")));
    s.b.eqHighDb = 5;
    s.riseMs = 900;
    s.fallMs = 50;
    s.momentary = true;
    auto c = make(TavrixPresetValues(QStringLiteral("a")), s);
    c->open();
    c->resetBToA();
    EXPECT_FALSE(c->settings().momentary);
    EXPECT_EQ(c->settings().riseMs, 900);
    EXPECT_EQ(c->settings().fallMs, 50);
    EXPECT_EQ(c->settings().b.eqHighDb, 0);
    // The EQ key was sent before, so it stays (equal on both sides now).
    EXPECT_TRUE(contains(lastTable(), "enqueue 11 2 620"));
}

TEST_F(MorphEditorControllerTest, FullQueueShowsTheNoteAndLogsOncePerRun) {
    auto c = make(TavrixPresetValues(QStringLiteral("a")));
    c->open();
    // Room 0 makes the engine refuse every message; -1 further down lifts the limit again.
    recorder.setQueueRoom(0);
    ::testing::internal::CaptureStderr();
    c->edit([](TavrixPresetValues& b) { b.eqLowDb = 1; });
    c->edit([](TavrixPresetValues& b) { b.eqLowDb = 2; });
    c->setRiseMs(700);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(c->lastSendFailed());
    // Three sends failed, but the exact match allows one line: later failures in the same run are
    // silent.
    EXPECT_EQ(log, "TAVRIX MORPH: fila do motor cheia, tabela não enviada\n");
    // A key counts as sent only after its table got through, so a refused one must not be
    // remembered.
    EXPECT_FALSE(c->sentKeys().contains(QStringLiteral("p:6:0")));
    recorder.setQueueRoom(-1);
    c->edit([](TavrixPresetValues& b) { b.eqLowDb = 3; });
    EXPECT_FALSE(c->lastSendFailed());
    EXPECT_TRUE(c->sentKeys().contains(QStringLiteral("p:6:0")));
    recorder.setQueueRoom(0);
    ::testing::internal::CaptureStderr();
    // The successful send in between ended the first run of failures, so this one is logged anew.
    c->edit([](TavrixPresetValues& b) { b.eqLowDb = 4; });
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("fila do motor cheia"));
}

TEST_F(MorphEditorControllerTest, DisposedBridgeCountsAsAFailedSend) {
    auto c = make(TavrixPresetValues(QStringLiteral("a")));
    c->open();
    shared->dispose();
    ::testing::internal::CaptureStderr();
    c->edit([](TavrixPresetValues& b) { b.eqLowDb = 1; });
    // Listening also has to survive a disposed bridge, not just editing.
    c->listen(true);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(c->lastSendFailed());
    EXPECT_THAT(log, HasSubstr("fila do motor cheia"));
}

TEST_F(MorphEditorControllerTest, SaveAndRemoveCloseAfterTheActionFinishes) {
    auto c = make(TavrixPresetValues(QStringLiteral("a")));
    c->open();
    c->edit([](TavrixPresetValues& b) { b.eqLowDb = 1; });
    c->save();
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_TRUE(saved[0].has_value());
    EXPECT_EQ(saved[0]->b.eqLowDb, 1);
    // The page stays open until the action reports that it is done.
    EXPECT_EQ(closes, 0);
    pendingSave();
    EXPECT_EQ(closes, 1);
    // Passing true removes the morph: the action receives no settings at all, and the close again
    // waits for its callback.
    c->save(true);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_FALSE(saved[1].has_value());
    pendingSave();
    EXPECT_EQ(closes, 2);
}

TEST_F(MorphEditorControllerTest, SaveAsPresetSteps) {
    auto c = make(TavrixPresetValues(QStringLiteral("a")));
    c->open();
    // No name, only spaces and an empty string all count as cancelling, so not even the card's
    // save starts.
    for (const std::optional<QString>& nothing : {std::optional<QString>(), std::optional<QString>(QStringLiteral("   ")),
                                                 std::optional<QString>(QString())}) {
        c->saveAsPreset(nothing);
    }
    EXPECT_THAT(saved, IsEmpty());
    EXPECT_THAT(savedAs, IsEmpty());

    c->edit([](TavrixPresetValues& b) { b.reverbMixPercent = 70; });
    // The name is trimmed before it is used, both for the preset and in the message.
    c->saveAsPreset(QStringLiteral("  Clean A-B "));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_THAT(savedAs, IsEmpty());  // waits for the card's save first
    pendingSave();
    // The two saves run in a chain: the first callback starts the preset's save, and the second
    // shows the message and then asks to close.
    ASSERT_EQ(savedAs.size(), 1u);
    EXPECT_EQ(savedAs[0].first, QStringLiteral("Clean A-B"));
    EXPECT_EQ(savedAs[0].second.b.reverbMixPercent, 70);
    EXPECT_EQ(closes, 0);
    pendingSaveAs();
    EXPECT_THAT(messages, ElementsAre("Preset \"Clean A-B\" salvo em MEUS PRESETS com o MORPH"));
    EXPECT_EQ(closes, 1);
}

TEST_F(MorphEditorControllerTest, SaveAsPresetStillSavesWhenThePageWentAway) {
    auto c = make(TavrixPresetValues(QStringLiteral("a")));
    c->open();
    c->saveAsPreset(QStringLiteral("X"));
    // Destroys the controller while the card's save is pending. The remaining steps must therefore
    // carry their own copy of the action, name and settings and not reach back into the
    // controller. The preset is still saved, but no message or close request follows.
    c.reset();
    pendingSave();
    ASSERT_EQ(savedAs.size(), 1u);
    pendingSaveAs();
    EXPECT_THAT(messages, IsEmpty());
    EXPECT_EQ(closes, 0);
}

TEST_F(MorphEditorControllerTest, GuitarShownForBComesFromBThenAThenTheCurrentGuitar) {
    TavrixPresetFields fa;
    fa.guitarModel = 2;
    fa.guitarTone = 3;
    auto c = make(TavrixPresetValues(QStringLiteral("a"), fa));
    EXPECT_EQ(c->guitarShownForB().model, 2);  // B is a copy of A
    c->editM2([](TavrixPresetValues& b) { b.guitarModel = 5; b.guitarPiezoFx = true; });
    // Model 5 and the piezo flag come from B's edit, and tone 3 from the values B copied from A.
    // Position 3 and volume 10 are set on neither side, so they come from the current guitar.
    EXPECT_EQ(c->guitarShownForB(), (TavrixGuitarSettings{5, 3, 10, 3, true}));
    auto d = make(TavrixPresetValues(QStringLiteral("a")));
    // With no guitar fields on either side, the current guitar is shown unchanged.
    EXPECT_EQ(d->guitarShownForB(), TavrixGuitarSettings{});
}

}  // namespace
}  // namespace tavrix
