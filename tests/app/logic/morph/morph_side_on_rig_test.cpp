// The live rig's apply-M2 action of the morph editor against the recording engine: which cabinet
// a side plays, and that the current guitar and the cabinet follow the direct switches.
#include "core/prefs/preference_store.h"
#include "features/morph/application/tavrix_morph_card_actions.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_loads.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "support/recording_bridge_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>
#include <string>

namespace tavrix {
namespace {

// Applies a morph side to the rig and reads the recorded calls to see which guitar and cabinet it
// ends up with. The cabinet is taken from the side, then the card, then the stored choice, then
// the default; the current guitar fills in only when the side has none. Cabinet loads run through
// a shared load queue, so each test waits for it to go idle before it looks at the record.
const QString kLibraryId = QStringLiteral("lib:") + QString(64, QLatin1Char('c'));

// Holds the preferences, the tone library folder and the load queue that the managers built here
// share. The files live in a temporary directory.
class MorphSideOnRigTest : public testing::RecordingBridgeTest {
protected:
    void SetUp() override {
        RecordingBridgeTest::SetUp();
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
        libraryRoot = dir.path() + QStringLiteral("/tavrix_library");
        irSource = std::make_shared<ToneLibraryIrSource>(libraryRoot);
        // The fixture keeps ownership of the bridge. The empty deleter lets this pointer go where
        // a shared one is required without deleting the bridge a second time.
        shared = std::shared_ptr<TavrixEngineBridge>(bridge.get(), [](TavrixEngineBridge*) {});
    }
    void TearDown() override {
        // Pending loads may still use the bridge, so they must finish before the base class takes
        // it down.
        cabinetLoads->waitForIdle();
        store->flush();
        RecordingBridgeTest::TearDown();
    }
    TavrixCabinetIrManager manager() const {
        // Each call builds a new manager over the same store and the same load queue, so waiting
        // on cabinetLoads covers the loads of whichever manager was used.
        return TavrixCabinetIrManager({store, [d = dir.path()] { return d + QStringLiteral("/support"); }, irSource, cabinetLoads});
    }
    static TavrixPresetValues preset(std::optional<QString> cabinet, std::optional<int> guitar = std::nullopt) {
        TavrixPresetFields f;
        f.cabinetIrId = std::move(cabinet);
        f.guitarModel = guitar;
        return TavrixPresetValues(QStringLiteral("p"), f);
    }
    // The file name of the one cabinet loaded since the last reset.
    std::string loadedCabinet() const {
        // Returns a count instead of a name unless there was exactly one load, so a missing or
        // doubled load shows up as a failed comparison.
        const auto loads = callsStartingWith("load_cabinet_ir_utf8 ");
        if (loads.size() != 1) return "loads: " + std::to_string(loads.size());
        return loads.front().substr(loads.front().find_last_of('/') + 1);
    }

    QTemporaryDir dir;
    QString libraryRoot;
    std::shared_ptr<PreferenceStore> store;
    std::shared_ptr<ToneLibraryIrSource> irSource;
    std::shared_ptr<TavrixEngineBridge> shared;
    std::shared_ptr<TavrixCabinetIrLoads> cabinetLoads = std::make_shared<TavrixCabinetIrLoads>();
};

TEST_F(MorphSideOnRigTest, ASideWithoutACabinetPlaysTheCards) {
    QDir().mkpath(libraryRoot + QStringLiteral("/convertidos"));
    // The library cabinet is found by its id without the four characters of "lib:", so the file is
    // named with the 64 letters and .wav. It can stay empty, because the recording engine only
    // notes the path.
    QFile converted(libraryRoot + QStringLiteral("/convertidos/") + kLibraryId.mid(4) + QStringLiteral(".wav"));
    ASSERT_TRUE(converted.open(QIODevice::WriteOnly));
    converted.close();
    const struct {
        const char* what;
        std::optional<QString> side, card, stored;
        std::string expected;
    } cases[] = {
        {"the side's own", QStringLiteral("tavrix_mesa_tight"), QStringLiteral("tavrix_v30_dyn"), std::nullopt,
         "tavrix_mesa_tight.wav"},
        {"the side's library cabinet", kLibraryId, QStringLiteral("tavrix_v30_dyn"), std::nullopt,
         kLibraryId.mid(4).toStdString() + ".wav"},
        {"none at B: the card's", std::nullopt, QStringLiteral("tavrix_v30_dyn"), QStringLiteral("tavrix_gb_606"),
         "tavrix_v30_dyn.wav"},
        {"none at B nor on the card: the stored choice", std::nullopt, std::nullopt, QStringLiteral("tavrix_gb_606"),
         "tavrix_gb_606.wav"},
        {"nothing anywhere: the default", std::nullopt, std::nullopt, std::nullopt, "default_cabinet.wav"},
    };
    for (const auto& c : cases) {
        // The stored choice has to be set or removed for each case, or the value from the case
        // before would decide the result.
        if (c.stored) {
            store->setString(TavrixCabinetIrManager::kSelectedKey, *c.stored);
        } else {
            store->remove(TavrixCabinetIrManager::kSelectedKey);
        }
        recorder.reset();
        applyTavrixMorphSideOnRig(shared, preset(c.side), preset(c.card), TavrixGuitarSettings{}, manager());
        // Without this wait the load might not be recorded yet.
        cabinetLoads->waitForIdle();
        EXPECT_EQ(loadedCabinet(), c.expected) << c.what;
        // Applying a side is temporary: the stored choice must read the same afterwards, also when
        // it was absent.
        EXPECT_EQ(store->getString(TavrixCabinetIrManager::kSelectedKey), c.stored) << c.what << ": never stored";
    }
}

TEST_F(MorphSideOnRigTest, TheCurrentGuitarOnlyForASideWithoutOneAndTheCabinetLast) {
    const TavrixGuitarSettings current{2, 4, 7.5, 6.0, false};
    recorder.reset();
    applyTavrixMorphSideOnRig(shared, preset(std::nullopt), preset(QStringLiteral("tavrix_v30_dyn")), current, manager());
    cabinetLoads->waitForIdle();
    const auto sent = calls();
    const auto at = [&](const std::string& prefix) {
        // Gives the index of the first call with this prefix, or sent.size() if there is none.
        // That is why a found call is checked against the size as well as against its neighbours.
        return std::find_if(sent.begin(), sent.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }) -
               sent.begin();
    };
    const auto guitarModel = at("enqueue 10 3 ");
    ASSERT_LT(guitarModel, static_cast<long>(sent.size()));
    EXPECT_EQ(sent[static_cast<size_t>(guitarModel)], "enqueue 10 3 2");
    // The side has no guitar, so the direct switches send none, and the current one (model 2)
    // follows them. The cabinet load comes last.
    EXPECT_LT(at("node_state 5 "), guitarModel);  // after the direct switches
    EXPECT_LT(guitarModel, at("load_cabinet_ir_utf8 "));
    EXPECT_LT(at("load_cabinet_ir_utf8 "), static_cast<long>(sent.size()));

    recorder.reset();
    applyTavrixMorphSideOnRig(shared, preset(std::nullopt, 3), preset(std::nullopt), current, manager());
    cabinetLoads->waitForIdle();
    // A single model message proves that the current guitar's 2 was not sent before or after the
    // side's 3.
    EXPECT_THAT(callsStartingWith("enqueue 10 3 "), ::testing::ElementsAre("enqueue 10 3 3"));  // the side's own
}

}  // namespace
}  // namespace tavrix
