// The tone library page's rig side: A/B plays, the restore after a comparison and the "hear it now"
// actions, on the recording engine over a library in a temporary folder.
#include "features/cabinets/infrastructure/tone_engine_ab.h"
#include "tone_page_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFileInfo>

#include <optional>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tone_page_test::pageItem;

// The recorded calls without the handle id and the trailing " ok".
std::vector<std::string> engineAbCalls(const testing::RecordingEngine& recorder) {
    // Each recorded call is copied before it is cut, so the recorder's own list stays whole.
    // "node_state 7 5 0 ok" loses the word after the name and then the ending, giving "node_state
    // 5 0"; "reload_nam 7 ok" becomes "reload_nam".
    std::vector<std::string> out;
    for (std::string call : recorder.calls()) {
        const auto first = call.find(' ');
        if (first != std::string::npos) {
            const auto second = call.find(' ', first + 1);
            call.erase(first, second == std::string::npos ? std::string::npos : second - first);
        }
        // Only the ending " ok" goes. A call recorded with any other outcome keeps it and so fails
        // an exact comparison.
        if (call.size() > 3 && call.compare(call.size() - 3, 3, " ok") == 0) call.resize(call.size() - 3);
        out.push_back(call);
    }
    return out;
}

// Holds one bridge, one cabinet manager and a library of one model and one cabinet. Tests compare
// the recorder's calls in order, so a missing, extra or misplaced engine call fails them.
class ToneEngineAbTest : public tone_page_test::TonePageFixture {
protected:
    void SetUp() override {
        TonePageFixture::SetUp();
        watch = container->watch(tavrixEngineBridgeProvider);
        bridge = container->read(tavrixEngineBridgeProvider);
        cabinets = std::make_shared<TavrixCabinetIrManager>(TavrixCabinetIrManager::Options{
            store, {}, container->read(toneLibraryIrSourceProvider), container->read(tavrixCabinetIrLoadsProvider)});
        // The bridge is handed over as a getter that reads this fixture's field at each use, so ab
        // must not be used once the fixture is gone.
        ab = std::make_unique<ToneEngineAb>([this] { return bridge; }, cabinets);
        model = pageItem(ToneFileKind::nam, "Plexi");
        cabinet = pageItem(ToneFileKind::impulseResponse, "V30");
        writeLibrary({model, cabinet});
    }
    // Reverse order of SetUp: ab goes before the bridge its getter returns, the subscription
    // outlives the bridge pointer, and the base fixture comes down last.
    void TearDown() override {
        ab.reset();
        bridge.reset();
        watch.reset();
        TonePageFixture::TearDown();
    }
    // Drops the calls made by the bridge's own preparation, so an expected list starts with the
    // test's first action. The model flag is set again after reset(), so it is false whatever
    // reset() does to it; a test that wants a failing model must set it after this.
    void prepare() {
        bridge->prepare();
        recorder.setNamUserModelFailed(false);
        recorder.reset();
        recorder.setNamUserModelFailed(false);
    }
    // Works whether the callback comes inside start or during the wait. An answer that never came
    // stays nullopt, which equals neither true nor false, so it fails either expectation.
    std::optional<bool> answer(const std::function<void(std::function<void(bool)>)>& start) {
        std::optional<bool> got;
        start([&got](bool ok) { got = ok; });
        waitUntil([&] { return got.has_value(); });
        return got;
    }
    // The path the engine is expected to load for the cabinet: the file is named by the bare id,
    // without the "lib:" that the play calls put before it.
    QString converted() const { return root + QStringLiteral("/convertidos/") + QString::fromStdString(cabinet.id) + QStringLiteral(".wav"); }

    ProviderSubscription watch;
    std::shared_ptr<TavrixEngineBridge> bridge;
    std::shared_ptr<TavrixCabinetIrManager> cabinets;
    std::unique_ptr<ToneEngineAb> ab;
    ToneLibraryItem model;
    ToneLibraryItem cabinet;
};

// prepare() is left out on purpose. Both plays must still answer, with false, and the restore must
// call back before it returns, since nothing waits for it here.
TEST_F(ToneEngineAbTest, AnUnpreparedEngineTakesNothing) {
    recorder.reset();
    EXPECT_EQ(answer([&](auto done) { ab->playIr("lib:" + cabinet.id, 1.0, done); }), false);
    EXPECT_EQ(answer([&](auto done) { ab->playNam(QStringLiteral("/x.nam"), false, 1.0, done); }), false);
    std::optional<bool> restored;
    ab->restorePreset([&] { restored = true; });
    EXPECT_EQ(restored, true);
    EXPECT_THAT(engineAbCalls(recorder), IsEmpty());
}

// The expected level is the play's own gain plus the applied preset's level, or plus 0 with no
// preset: -1.0 + -2.0 = -3, 0.5 + -2.0 = -1.5, and 1.5 + 0 = 1.5.
TEST_F(ToneEngineAbTest, PlaysSetTheCabinetNodeAndTheLevelOverThePresetsOwn) {
    TavrixPresetValues preset(QStringLiteral("rock"));
    preset.presetLevelMatchingDb = -2.0;
    preset.cabinetOn = false;
    const struct {
        const char* name;
        bool presetApplied;
        std::function<void(ToneEngineAb&, std::function<void(bool)>)> play;
        std::vector<std::string> expected;  // what follows the load
    } cases[] = {
        {"impulse response", false, [&](ToneEngineAb& e, auto done) { e.playIr("lib:" + cabinet.id, 1.5, done); },
         {"node_state 5 0", "level_matching 1.5"}},
        {"model with its own cabinet", true, [](ToneEngineAb& e, auto done) { e.playNam(QStringLiteral("/m.nam"), true, -1.0, done); },
         {"select_nam_file /m.nam 1", "reload_nam", "nam_user_model_failed", "node_state 5 2", "level_matching -3"}},
        {"bare model, preset with its cabinet off", true,
         [](ToneEngineAb& e, auto done) { e.playNam(QStringLiteral("/m.nam"), false, 0.5, done); },
         {"select_nam_file /m.nam 0", "reload_nam", "nam_user_model_failed", "node_state 5 2", "level_matching -1.5"}},
        {"bare model, no preset applied", false,
         [](ToneEngineAb& e, auto done) { e.playNam(QStringLiteral("/m.nam"), false, 0.5, done); },
         {"select_nam_file /m.nam 0", "reload_nam", "nam_user_model_failed", "node_state 5 0", "level_matching 0.5"}},
    };
    prepare();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // lastApplied is static and would carry over from the case before, so every case sets or
        // clears it.
        if (c.presetApplied) TavrixPresetValues::lastApplied = preset;
        else TavrixPresetValues::lastApplied.reset();
        ASSERT_NEAR(ToneEngineAb::_baseDb(), c.presetApplied ? preset.effectivePresetLevelMatchingDb() : 0.0, 1e-9);
        // The levels written in the table hold only while the preset's effective level is -2, so
        // this is checked apart from the field set above.
        ASSERT_NEAR(preset.effectivePresetLevelMatchingDb(), -2.0, 1e-9);
        recorder.reset();
        recorder.setNamUserModelFailed(false);
        EXPECT_EQ(answer([&](auto done) { c.play(*ab, done); }), true);
        auto calls = engineAbCalls(recorder);
        // A cabinet load is accepted only as the first call and only for the converted file, then
        // taken off the list. A load anywhere else stays in and breaks the comparison.
        if (!calls.empty() && calls.front().rfind("load_cabinet_ir_utf8", 0) == 0) {
            EXPECT_EQ(calls.front(), "load_cabinet_ir_utf8 " + converted().toStdString());
            calls.erase(calls.begin());
        }
        EXPECT_EQ(calls, c.expected);
    }
}

// The list ends at the failure query: after a failed model neither node_state nor level_matching
// may follow.
TEST_F(ToneEngineAbTest, AModelTheEngineCannotRunAnswersFalseAndLeavesTheCabinet) {
    prepare();
    recorder.setNamUserModelFailed(true);
    EXPECT_EQ(answer([&](auto done) { ab->playNam(QStringLiteral("/m.nam"), true, 0, done); }), false);
    EXPECT_THAT(engineAbCalls(recorder), ElementsAre("select_nam_file /m.nam 1", "reload_nam", "nam_user_model_failed"));
}

TEST_F(ToneEngineAbTest, RestoreSendsThePresetAgainWithItsCabinetWithoutStoringTheChoice) {
    prepare();
    // The stored choice differs from the preset's cabinet on purpose; were they the same, the last
    // check could not tell whether the restore had overwritten it.
    store->setString(TavrixCabinetIrManager::kSelectedKey, QStringLiteral("tavrix_v30_mix"));
    TavrixPresetValues preset(QStringLiteral("rock"));
    preset.cabinetIrId = QString::fromStdString("lib:" + cabinet.id);
    TavrixPresetValues::lastApplied = preset;
    bool restored = false;
    ab->restorePreset([&] { restored = true; });
    waitUntil([&] { return restored; });
    const auto calls = engineAbCalls(recorder);
    // The cabinet load has to be the last call, after the preset's own.
    EXPECT_EQ(calls.back(), "load_cabinet_ir_utf8 " + converted().toStdString());
    EXPECT_GT(calls.size(), 10u);  // the whole preset went out first
    EXPECT_EQ(cabinets->selectedId(), QStringLiteral("tavrix_v30_mix"));
}

TEST_F(ToneEngineAbTest, HearingAModelNowNeedsItInTheRigsCatalogue) {
    prepare();
    // Verified only at structure level: the rig does not list it.
    ToneLibraryItem unverified = pageItem(ToneFileKind::nam, "Sem teste");
    unverified.analysis.verification = ToneVerificationLevel::structure;
    writeLibrary({model, cabinet, unverified});
    EXPECT_EQ(answer([&](auto done) { toneUseNamNow([this] { return bridge; }, cabinets->library(), "lib:" + unverified.id, done); }), false);
    EXPECT_THAT(engineAbCalls(recorder), IsEmpty());

    // Same id and stored file as the model already in the library, so rewriting the library
    // changes only the cabinet flag. That flag shows up as the 1 after the file path.
    ToneLibraryItem withCabinet = model;
    withCabinet.analysis.nam->includesCabinet = true;
    writeLibrary({withCabinet, cabinet});
    EXPECT_EQ(answer([&](auto done) { toneUseNamNow([this] { return bridge; }, cabinets->library(), "lib:" + model.id, done); }), true);
    const std::string stored = (root + QStringLiteral("/originais/")).toStdString() + model.storedFileName;
    EXPECT_THAT(engineAbCalls(recorder),
                ElementsAre("select_nam_file " + stored + " 1", "reload_nam", "nam_user_model_failed", "node_state 5 2"));
}

// Unlike the restore, this changes the stored choice, which keeps its "lib:" prefix. The engine
// gets the load alone, with no node or level call.
TEST_F(ToneEngineAbTest, HearingACabinetNowStoresItAsTheRigsChoice) {
    prepare();
    EXPECT_EQ(answer([&](auto done) { toneUseIrNow([this] { return bridge; }, *cabinets, "lib:" + cabinet.id, done); }), true);
    EXPECT_THAT(engineAbCalls(recorder), ElementsAre("load_cabinet_ir_utf8 " + converted().toStdString()));
    EXPECT_EQ(cabinets->selectedId(), QString::fromStdString("lib:" + cabinet.id));
}

}  // namespace
}  // namespace tavrix
