// The Stage Desk store: one routing per output device, its older key, and the routing handed to
// the engine after audio starts.
#include "features/stage_desk/infrastructure/tavrix_stage_desk_store.h"

#include "core/prefs/preference_store.h"
#include "support/recording_bridge_fixture.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

using ::testing::ElementsAre;

// The store lives in a temporary folder of its own, so each test starts without saved routings.
class StageDeskStoreTest : public testing::RecordingBridgeTest {
protected:
    void SetUp() override {
        testing::RecordingBridgeTest::SetUp();
        reopen();
    }
    void TearDown() override {
        testing::RecordingBridgeTest::TearDown();
    }
    // A fresh store over the same file, as the next app run sees it.
    void reopen() {
        // Pending values must reach the file before the new store loads it. On the first call,
        // from SetUp, there is no store yet.
        if (store) store->flush();
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
    }

    // Declared before the store so that it is destroyed after it, and the folder outlives its
    // user.
    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> store;
};

// ch is the zero-based first channel and n the number of channels, so output(2, 2) covers channels
// 2 and 3.
StageOutput output(int ch, int n, StageRole role = StageRole::foh) {
    StageOutput o;
    o.ch = ch;
    o.n = n;
    o.role = role;
    return o;
}

// The names hold a slash, a backslash, accents and even the "::" that separates prefix and name in
// the key. bpm and ch differ by k, so two names falling on one key would show.
TEST_F(StageDeskStoreTest, KeysAreTheDeviceNameExactlyAndSurviveTheNextRun) {
    const QString names[] = {QStringLiteral("Mesa/USB 2.0"), QStringLiteral("C:\\Audio (Focusrite) #2"),
                             QStringLiteral("Saída Ação Ñandú"), QStringLiteral("Edge::case")};
    int k = 0;
    for (const auto& name : names) {
        StageDeskConfig c;
        c.enabled = true;
        c.bpm = 90 + k;
        c.outputs = {output(k, 1)};
        TavrixStageDeskStore::save(*store, name, c);
        ++k;
    }
    reopen();
    EXPECT_TRUE(store->containsKey(QStringLiteral("tavrix_stage_desk_v1::Mesa/USB 2.0")));
    k = 0;
    for (const auto& name : names) {
        SCOPED_TRACE(name.toStdString());
        const auto back = TavrixStageDeskStore::load(*store, name);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->bpm, 90 + k);
        EXPECT_EQ(back->outputs.at(0).ch, k);
        ++k;
    }
    // "Mesa" is only the start of a stored name, and a partial match must not count.
    EXPECT_FALSE(TavrixStageDeskStore::load(*store, QStringLiteral("Mesa")).has_value());
    // The last name was saved with k = 3, hence 93 bpm and channel 3. The stored text is exactly
    // the compact dump of the configuration.
    EXPECT_EQ(*store->getString(QStringLiteral("tavrix_stage_desk_v1::Edge::case")),
              QString::fromStdString([] {
                  StageDeskConfig c;
                  c.enabled = true;
                  c.bpm = 93;
                  c.outputs = {output(3, 1)};
                  return c.toJson().dump();
              }()));
}

// The older key has a suffix after the device name. Loading by the plain name must find it and
// move it.
TEST_F(StageDeskStoreTest, OlderKeyMovesToTheCurrentOne) {
    const QString older = QStringLiteral("tavrix_stage_desk_v1::Mesa (USB) (selecionado explicitamente)");
    const QString text = QStringLiteral(R"({"v":1,"enabled":true,"outputs":[{"ch":2,"n":2,"role":1}]})");
    store->setString(older, text);
    const auto loaded = TavrixStageDeskStore::load(*store, QStringLiteral("Mesa (USB)"));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(loaded->enabled);
    EXPECT_EQ(loaded->outputs.at(0).role, StageRole::monitor);
    reopen();
    // The very same text is expected, not one written anew with defaults filled in. Checking after
    // reopen() shows that the move reached the file.
    EXPECT_EQ(store->getString(QStringLiteral("tavrix_stage_desk_v1::Mesa (USB)")), text);
    EXPECT_FALSE(store->containsKey(older));
}

// Covers broken JSON, a top level that is not a map and fields of the wrong kind. Loading gives
// nothing but must not erase or rewrite the text.
TEST_F(StageDeskStoreTest, UnreadableTextIsNoneAndStaysStored) {
    const char* texts[] = {"{not json", "[1,2]", R"({"bpm":"fast"})", R"({"outputs":{"ch":1}})", "\"text\""};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        store->setString(QStringLiteral("tavrix_stage_desk_v1::Mesa"), QString::fromUtf8(text));
        EXPECT_FALSE(TavrixStageDeskStore::load(*store, QStringLiteral("Mesa")).has_value());
        EXPECT_EQ(store->getString(QStringLiteral("tavrix_stage_desk_v1::Mesa")), QString::fromUtf8(text));
    }
}

TEST_F(StageDeskStoreTest, AfterStartSendsWhatFitsAndNotesWhatDoesNot) {
    StageDeskConfig fits;
    fits.enabled = true;
    // Two stereo outputs take channels 0 to 3, so they fit the four outputs in fourOut and not the
    // two of the "does not fit" row.
    fits.outputs = {output(0, 2), output(2, 2, StageRole::monitor)};
    StageDeskConfig warned = fits;
    warned.clickOn = true;  // no monitor has click volume: one warning
    StageDeskConfig disabled = fits;
    disabled.enabled = false;
    StageDeskConfig empty;
    empty.enabled = true;
    const char* fourOut = "Mesa/USB\t4\tIn\t2\tshared\t48000\t256\t5.3";
    struct Case {
        const char* name;
        const char* stageInfo;  // null: the engine has none
        std::optional<StageDeskConfig> saved;
        std::vector<std::string> expected;
    };
    // The expected lists are in call order: information is asked for first, the block is sent
    // next, and the note comes last. A routing that is off, absent or without stage information
    // causes no note at all.
    const Case cases[] = {
        {"fits", fourOut, fits,
         {"stage_info", "stage_config 144 first=1", "log_note STAGE_DESK aplicado de \"Mesa/USB\" (2 saidas)"}},
        {"fits with a warning", fourOut, warned,
         {"stage_info", "stage_config 144 first=1", "log_note STAGE_DESK aplicado de \"Mesa/USB\" (2 saidas, avisos: 1)"}},
        {"does not fit", "Mesa/USB\t2\tIn\t2\tshared\t48000\t256\t5.3", fits,
         {"stage_info", "log_note STAGE_DESK salvo para \"Mesa/USB\" nao cabe em 2 saidas: mantido desligado"}},
        {"disabled", fourOut, disabled, {"stage_info"}},
        {"enabled without outputs", fourOut, empty,
         {"stage_info", "log_note STAGE_DESK salvo para \"Mesa/USB\" sem saidas: mantido desligado"}},
        {"nothing saved", fourOut, std::nullopt, {"stage_info"}},
        {"no stage information", nullptr, fits, {"stage_info"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the routing of the row before; otherwise "nothing saved" would find one.
        store->remove(QStringLiteral("tavrix_stage_desk_v1::Mesa/USB"));
        if (c.saved) TavrixStageDeskStore::save(*store, QStringLiteral("Mesa/USB"), *c.saved);
        // Reset after saving, so that the calls seen below come from the start alone.
        recorder.reset();
        if (c.stageInfo) recorder.setText(tavrix::testing::kTextStageInfo, c.stageInfo);
        TavrixStageDeskStore::applySavedAfterStart(*store, *bridge);
        std::vector<std::string> seen;
        for (const auto& call : recorder.calls()) {  // raw: a log note carries no handle id
            if (call.rfind("stage_info", 0) == 0) seen.push_back("stage_info");
            if (call.rfind("stage_config", 0) == 0) {
                // Position 13 is just past "stage_config ", so this skips the first argument, the
                // handle id. In what remains, "144 first=1 ...", the search from position 4 finds
                // the space after first=1 and cuts off the rest.
                const auto rest = call.substr(call.find(' ', 13) + 1);
                seen.push_back("stage_config " + rest.substr(0, rest.find(' ', 4)));
            }
            if (call.rfind("log_note", 0) == 0) seen.push_back(call);
        }
        // Comparing the whole list also catches a call too many, such as a block sent for a
        // routing that does not fit.
        EXPECT_EQ(seen, c.expected);
        // The stored text is never touched by the start.
        EXPECT_EQ(store->containsKey(QStringLiteral("tavrix_stage_desk_v1::Mesa/USB")), c.saved.has_value());
    }
}

}  // namespace
}  // namespace tavrix
