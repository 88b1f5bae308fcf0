/*
 * Pins the factory preset tables: the eight single cards and the three banks of eight. Values are
 * compared exactly, so an edit to a checked table value has to be repeated here. Three ways of
 * handing out records are told apart: the cards are shared and can be changed in place, the
 * pristine copies are new values on each call, and the bank contents mix shared records with fresh
 * ones.
 */
#include "features/presets/domain/tavrix_factory_presets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace tavrix {
namespace {

using ::testing::ElementsAre;

// Chorus (8) runs before delay (7). Node 0 is absent because the input gain is put in front when a
// preset is applied.
const std::vector<int> kFactoryChainOrder{1, 2, 3, 4, 5, 6, 8, 7, 9};

// Keeps the list order, so ElementsAre checks order and count as well as the ids.
std::vector<QString> idsOf(const TavrixPresetList& list) {
    std::vector<QString> ids;
    for (const auto& p : list) ids.push_back(p->id());
    return ids;
}

TEST(FactoryPresets, CardsAsBuiltAndTheirTableValues) {
    const auto& cards = tavrixFactoryPresets();
    EXPECT_THAT(idsOf(cards), ElementsAre("clean", "rock", "drive", "metal", "lead", "ambient", "solo", "acoustic"));
    // Rows follow the card order checked just above. The loop pairs them by index, so a card and
    // its row have to move together.
    struct Row {
        double level, gate, ratio, drive, gain;
        bool chorus;
        double delay, reverb;
    } rows[] = {
        {17.5, -48, 2.8, 1.0, 2.0, true, 380, 1700},    {3.8, -27, 3.2, 4.0, 3.6, true, 320, 1000},
        {0, -28, 3.5, 5.8, 4.0, false, 300, 1100},      {-1.5, -30, 4.2, 7.8, 6.5, false, 250, 900},
        {8.3, -34, 2.5, 2.8, 2.8, true, 280, 1200},     {10.5, -44, 3.0, 2.3, 2.3, true, 450, 2400},
        {-0.5, -55, 3.0, 5.0, 5.513513513513512, false, 430, 2200}, {15.4, -50, 2.8, 1.2, 1.8, true, 320, 1400},
    };
    for (size_t i = 0; i < cards.size(); ++i) {
        const auto& p = *cards[i];
        EXPECT_EQ(p.presetLevelMatchingDb, rows[i].level) << i;
        EXPECT_EQ(p.noiseGateThresholdDb, rows[i].gate) << i;
        EXPECT_EQ(p.compressorRatio, rows[i].ratio) << i;
        EXPECT_EQ(p.overdriveDrive, rows[i].drive) << i;
        EXPECT_EQ(p.ampGain, rows[i].gain) << i;
        EXPECT_EQ(p.chorusOn, rows[i].chorus) << i;
        EXPECT_EQ(p.delayTimeMs, rows[i].delay) << i;
        EXPECT_EQ(p.reverbDecayMs, rows[i].reverb) << i;
        EXPECT_EQ(p.chainOrder, kFactoryChainOrder);
        // With no guitar of its own, a card leaves the player's current guitar alone when it is
        // applied.
        EXPECT_FALSE(p.guitarModel.has_value());
        EXPECT_FALSE(p.cabinetIrId.has_value());
        // The level refers to the card's own model, so applying the card sends
        // presetLevelMatchingDb without a correction between models.
        EXPECT_EQ(p.levelReference(), p.namModel);
    }
    const auto& solo = *cards[6];
    EXPECT_EQ(solo.namModel, TavrixNamModelId::jubilee);
    EXPECT_EQ(solo.driveModel, TavrixDriveModelId::santo);
    EXPECT_EQ(solo.inputGainDb, -9);
    EXPECT_EQ(solo.overdriveMore, 0.5);
    EXPECT_EQ(solo.compressorReleaseMs, 220);
    EXPECT_EQ(cards[0]->namModel, TavrixNamModelId::lstm);
    EXPECT_EQ(cards[0]->reverbHighCutHz, 8500);
}

TEST(FactoryPresets, PristineCopiesSurviveChangesAndAreNew) {
    auto& cards = tavrixFactoryPresets();
    const double before = cards[1]->ampGain;
    // Writes to the shared record itself. The copies made afterwards must still hold the old gain,
    // so they cannot be taken from the live list.
    cards[1]->ampGain = 9.9;
    const auto a = originalFactoryPresetsCopy();
    const auto b = originalFactoryPresetsCopy();
    EXPECT_EQ(a[1].ampGain, before);
    EXPECT_EQ(a[1], b[1]);
    // Equal in value but at different addresses: two calls do not share storage.
    EXPECT_NE(&a[1], &b[1]);
    // The list outlives this test, so the old gain is put back for whatever reads it next.
    cards[1]->ampGain = before;
}

TEST(FactoryPresets, BanksInOrderWithSharedAndFreshRecords) {
    const auto first = factoryBankContentsForPlatform();
    const auto second = factoryBankContentsForPlatform();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].bank.id, QStringLiteral("tavrix_bank1"));
    EXPECT_EQ(first[0].bank.name, QStringLiteral("BANK 1 TAVRIX"));
    EXPECT_EQ(first[1].bank.name, QStringLiteral("BANK 2 TAVRIX"));
    EXPECT_EQ(first[2].bank.id, QStringLiteral("tavrix_bank3"));
    for (const auto& content : first) {
        EXPECT_EQ(content.bank.type, TavrixBankType::factory);
        EXPECT_EQ(content.presets.size(), 8u);
        EXPECT_EQ(content.names.size(), 8u);
    }
    // Equal pointers across two calls mean one shared record: a change made through one result
    // shows in the other. The first preset of the second bank is a new record each time, equal in
    // value only.
    EXPECT_EQ(first[0].presets[0].get(), second[0].presets[0].get());
    EXPECT_EQ(first[2].presets[7].get(), second[2].presets[7].get());
    EXPECT_NE(first[1].presets[0].get(), second[1].presets[0].get());
    EXPECT_EQ(*first[1].presets[0], *second[1].presets[0]);
    EXPECT_THAT(first[0].names, ElementsAre("Lead Melodico", "Gospel Lead", "Solo Anos 80", "Clean Strat",
                                            "Rock Gospel", "Lead Moderno", "Worship Delay", "Worship Ambient"));
    EXPECT_THAT(first[1].names, ElementsAre("Clean Chorus", "Clean British", "Clean Boutique", "Clean Rhythm",
                                            "Synthwave Lead", "Synthwave Drive", "Synthwave Chorus", "Synthwave Solo"));
    EXPECT_THAT(first[2].names, ElementsAre("Clean Top", "WorShip Clean", "WorShip Drive", "Drive Base", "Drive Solo",
                                            "Batida Clean", "Overdrive Medio", "Metal Base"));
    // The b3_ prefix belongs to ids of the first bank, not the third, so the number in an id does
    // not tell its bank.
    EXPECT_THAT(idsOf(first[0].presets),
                ElementsAre("b3_lead_melodico", "b3_gospel_lead", "b3_solo_anos_80", "b3_clean_strat", "b3_rock_gospel",
                            "b3_lead_moderno", "b3_worship_delay", "b3_worship_ambient"));
    EXPECT_THAT(idsOf(first[1].presets),
                ElementsAre("b2_clean_chorus", "b2_clean_british", "b2_clean_boutique", "b2_clean_rhythm",
                            "b2_synth_lead", "b2_synth_drive", "b2_synth_chorus", "b2_synth_solo"));
}

TEST(FactoryPresets, BankRecordsFollowTheirTables) {
    const auto banks = factoryBankContentsForPlatform();
    std::set<QString> ids;
    for (const auto& content : banks) {
        for (const auto& p : content.presets) {
            EXPECT_EQ(p->levelReference(), p->namModel) << p->id().toStdString();
            EXPECT_EQ(p->chainOrder, kFactoryChainOrder);
            EXPECT_FALSE(p->guitarModel.has_value());
            ids.insert(p->id());
        }
    }
    // 3 banks of 8 give 24 only if no id is repeated within or across banks, as the set drops
    // duplicates.
    EXPECT_EQ(ids.size(), 24u);

    const auto& clearTop = *banks[2].presets[0];
    EXPECT_EQ(clearTop.namModel, TavrixNamModelId::deluxe57Clean);
    EXPECT_EQ(clearTop.cabinetIrId, QStringLiteral("tavrix_v30_57_a"));
    // The long decimals are compared in full; rounding them in the table would fail here.
    EXPECT_EQ(clearTop.reverbDecayMs, 2230.8108108108136);
    EXPECT_EQ(clearTop.reverbHighCutHz, 11236.03603603605);
    const auto& medio = *banks[2].presets[6];
    EXPECT_EQ(medio.namModel, TavrixNamModelId::lstm);
    EXPECT_EQ(medio.cabinetIrId, QStringLiteral("default_cabinet"));
    EXPECT_EQ(medio.driveModel, TavrixDriveModelId::santo);
    EXPECT_EQ(medio.presetLevelMatchingDb, 21.5);
    const auto& batida = *banks[2].presets[5];
    EXPECT_FALSE(batida.chorusOn);
    EXPECT_FALSE(batida.delayOn);
    EXPECT_TRUE(batida.reverbOn);

    // Checks both sides of a derived record: its own values, such as the gate at -60, and values
    // carried over from its base.
    const auto& strat = *banks[0].presets[3];
    EXPECT_EQ(strat.namModel, TavrixNamModelId::deluxe57Clean);
    EXPECT_EQ(strat.noiseGateThresholdDb, -60);
    EXPECT_EQ(strat.inputGainDb, -9);           // from the base
    EXPECT_EQ(strat.delayFeedbackHighCutHz, 3500);  // from the base
    EXPECT_EQ(strat.driveModel, TavrixDriveModelId::tsPro);
    EXPECT_FALSE(strat.chorusOn);
    const auto& gospel = *banks[0].presets[1];
    EXPECT_EQ(gospel.namModel, TavrixNamModelId::jubilee);
    EXPECT_EQ(gospel.presetLevelMatchingDb, -7.2);
    EXPECT_EQ(gospel.ampGain, 5);

    const auto& chorus = *banks[1].presets[0];
    EXPECT_EQ(chorus.presetLevelMatchingDb, 12.0);
    EXPECT_FALSE(chorus.overdriveOn);
    EXPECT_TRUE(chorus.chorusOn);
    EXPECT_EQ(chorus.chorusMixPercent, 37);
    EXPECT_EQ(chorus.delayTimeMs, 435);
    EXPECT_EQ(chorus.compressorAttackMs, 15);  // from "b3_clean_strat"
    const auto& synthChorus = *banks[1].presets[6];
    EXPECT_EQ(synthChorus.driveModel, TavrixDriveModelId::tsPro);
    EXPECT_EQ(synthChorus.overdriveDrive, 3);
    EXPECT_EQ(synthChorus.overdriveTone, 0.5);
    EXPECT_EQ(synthChorus.compressorRatio, 3);
    EXPECT_EQ(synthChorus.compressorMakeupGainDb, 3);
    EXPECT_TRUE(synthChorus.chorusOn);
    const auto& synthDrive = *banks[1].presets[5];
    EXPECT_EQ(synthDrive.namModel, TavrixNamModelId::markIIC);
    // Model and level reference have to change together. With the reference left on another model,
    // applying would shift the level, as a preset moved from lstm to plexi goes from 17.5 to -7.1.
    EXPECT_EQ(synthDrive.levelReference(), TavrixNamModelId::markIIC);
    EXPECT_TRUE(synthDrive.overdriveOn);
    EXPECT_TRUE(synthDrive.compressorOn);
    EXPECT_EQ(synthDrive.overdriveDrive, 6);
}

}  // namespace
}  // namespace tavrix
