// The saved Stage Desk configuration handed to the engine after audio starts.
#include "features/stage_desk/infrastructure/tavrix_stage_desk_store.h"
#include "support/recording_bridge_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

using ::testing::ElementsAre;

class StageDeskAfterStartTest : public testing::RecordingBridgeTest {};

TEST_F(StageDeskAfterStartTest, SendsAConfigurationThatFitsAndNotesOneThatDoesNot) {
    using Output = TavrixStageDeskSaved::Output;
    const std::vector<double> block(144, 0.5);
    struct Case {
        const char* name;
        const char* stageInfo;  // null: the engine has none
        std::optional<TavrixStageDeskSaved> saved;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"fits", "Mesa USB\t4\tIn\t2\tshared\t48000\t256\t5.3",
         TavrixStageDeskSaved{true, {Output{0, 2}, Output{2, 2}}, 0, block},
         {"stage_info", "stage_config 144", "log_note STAGE_DESK aplicado de \"Mesa USB\" (2 saidas)"}},
        {"fits with a warning", "Mesa USB\t4\tIn\t2\tshared\t48000\t256\t5.3",
         TavrixStageDeskSaved{true, {Output{0, 2}, Output{2, 2}}, 1, block},
         {"stage_info", "stage_config 144", "log_note STAGE_DESK aplicado de \"Mesa USB\" (2 saidas, avisos: 1)"}},
        {"does not fit", "Mesa USB\t2\tIn\t2\tshared\t48000\t256\t5.3",
         TavrixStageDeskSaved{true, {Output{0, 2}, Output{2, 2}}, 0, block},
         {"stage_info", "log_note STAGE_DESK salvo para \"Mesa USB\" nao cabe em 2 saidas: mantido desligado"}},
        {"disabled", "Mesa USB\t4\tIn\t2\tshared\t48000\t256\t5.3",
         TavrixStageDeskSaved{false, {Output{0, 2}}, 0, block}, {"stage_info"}},
        {"nothing saved", "Mesa USB\t4\tIn\t2\tshared\t48000\t256\t5.3", std::nullopt, {"stage_info"}},
        {"no stage information", nullptr, TavrixStageDeskSaved{true, {Output{0, 2}}, 0, block}, {"stage_info"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.reset();
        if (c.stageInfo) recorder.setText(tavrix::testing::kTextStageInfo, c.stageInfo);
        int asked = 0;
        TavrixStageDeskStore store([&](const TavrixStageInfo& device) {
            ++asked;
            EXPECT_EQ(device.outputName, QStringLiteral("Mesa USB"));
            return c.saved;
        });
        store.applySavedAfterStart(*bridge);
        std::vector<std::string> seen;
        for (const auto& call : recorder.calls()) {  // raw: a log note carries no handle id
            if (call.rfind("stage_info", 0) == 0) seen.push_back("stage_info");
            if (call.rfind("stage_config", 0) == 0) seen.push_back("stage_config " + call.substr(call.find(' ', 13) + 1, 3));
            if (call.rfind("log_note", 0) == 0) seen.push_back(call);
        }
        EXPECT_EQ(seen, c.expected);
        EXPECT_EQ(asked, c.stageInfo ? 1 : 0);
    }
    // Until the stage routing work brings saved configurations, the store finds none.
    recorder.reset();
    recorder.setText(tavrix::testing::kTextStageInfo, "Mesa USB\t4\tIn\t2\tshared\t48000\t256\t5.3");
    TavrixStageDeskStore().applySavedAfterStart(*bridge);
    EXPECT_THAT(callsStartingWith("stage_config"), ElementsAre());
}

}  // namespace
}  // namespace tavrix
