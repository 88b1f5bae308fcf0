// The Live page's performance controls against the recording engine: morph lookup, switching and
// its follow-up, the expression pedal's morph, the morph editor on the page stack and clean bypass.
#include "live_deck_controls_fixture.h"

namespace tavrix {

namespace {

// ---- Morph lookup ------------------------------------------------------------------------------

TEST_F(LiveDeckControlsTest, EachMorphStaysWithItsBankAndCard) {
    LiveDeckScreen* page = open();
    const auto banks = page->bankContents();
    ASSERT_GE(banks.size(), 2u);
    EXPECT_FALSE(page->morphFor(-1).has_value());
    EXPECT_FALSE(page->morphFor(8).has_value());

    // A morph made in the editor for card 2, whose preset carries none, is kept under
    // "tavrix_bank1#2".
    page->dispatchMidiAction(TavrixMidiAction{TavrixMidiActionType::selectCard, 2, 0});
    ASSERT_EQ(page->currentIndex(), 2);
    EXPECT_EQ(page->morphKey(), QStringLiteral("tavrix_bank1#2"));
    page->openMorphEditor();
    ASSERT_NE(liveDeckMorphEditor(page), nullptr);
    liveDeckMorphEditor(page)->controller().edit([](TavrixPresetValues& b) { b.eqLowDb = 3; });
    liveDeckMorphEditor(page)->controller().save();
    spinEventLoop();
    ASSERT_TRUE(page->morphFor(2).has_value());
    EXPECT_EQ(page->morphFor(2)->b.eqLowDb, 3);
    EXPECT_FALSE(page->morphFor(1).has_value());

    // Not on card 2 of another bank, back with the first bank.
    page->applyFactoryBankContent(banks[1], false);
    EXPECT_FALSE(page->morphFor(2).has_value());
    page->applyFactoryBankContent(banks[0], false);
    ASSERT_TRUE(page->morphFor(2).has_value());
    EXPECT_EQ(page->morphFor(2)->b.eqLowDb, 3);
    // Nor under a song.
    TavrixSongBoard board;
    board.id = QStringLiteral("s1");
    board.songName = QStringLiteral("Song");
    page->applySongBoard(board);
    EXPECT_FALSE(page->morphFor(2).has_value());
}

TEST_F(LiveDeckControlsTest, APresetsOwnMorphIsReadAgainWhenItsMapChanges) {
    LiveDeckScreen* page = open();
    auto& preset = *tavrixFactoryPresets()[5];
    TavrixMorphSettings s = TavrixMorphSettings::fromA(preset);
    s.riseMs = 120;
    preset.morphJson = s.toJson();
    ASSERT_TRUE(page->morphFor(5).has_value());
    EXPECT_EQ(page->morphFor(5)->riseMs, 120);
    // Replaced in place by value: the next lookup sees the new map.
    s.riseMs = 900;
    s.momentary = true;
    preset.morphJson = s.toJson();
    ASSERT_TRUE(page->morphFor(5).has_value());
    EXPECT_EQ(page->morphFor(5)->riseMs, 900);
    EXPECT_TRUE(page->morphFor(5)->momentary);
    // A map that does not read is no morph.
    preset.morphJson = TavrixJsonMap{{"b", 3}};
    EXPECT_FALSE(page->morphFor(5).has_value());
    preset.morphJson.reset();
    EXPECT_FALSE(page->morphFor(5).has_value());
}

// ---- Card application and its morph table --------------------------------------------------------

TEST_F(LiveDeckControlsTest, ApplyingACardSendsItsMorphTableOrLogsAFullQueue) {
    LiveDeckScreen* page = open();
    giveMorph(1, false);
    page->dispatchMidiAction(TavrixMidiAction{TavrixMidiActionType::nextPreset, 0, 0});
    ASSERT_EQ(page->currentIndex(), 1);
    EXPECT_EQ(morphEvents(0), std::vector<double>{0});  // the reset, before the preset
    EXPECT_EQ(morphEvents(1).size(), 1u);             // begin
    EXPECT_EQ(morphEvents(6).size(), 1u);             // commit
    EXPECT_FALSE(page->morphOnB());

    // A refused message in the table: no commit, one log line, the card still applied.
    const auto first = sent();
    const auto begin = std::find_if(first.begin(), first.end(), [](const Sent& s) { return s.target == 11 && s.param == 1; });
    ASSERT_NE(begin, first.end());
    recorder.reset();
    recorder.refuseEnqueue(static_cast<int>(begin - first.begin()) + 2);
    page->applyPresetAt(1);
    EXPECT_TRUE(morphEvents(6).empty());
    EXPECT_TRUE(hasLog("TAVRIX MORPH: fila do motor cheia, tabela não enviada"));
    EXPECT_FALSE(page->morphOnB());
}

// ---- Switching and the follow-up -----------------------------------------------------------------

TEST_F(LiveDeckControlsTest, SwitchingSidesSendsEvent9AndTheDiscreteSettingsOnlyWhenTheyDiffer) {
    LiveDeckScreen* page = open();
    // Without a morph nothing happens at all.
    page->setMorphB(true);
    EXPECT_TRUE(recorder.calls().empty());
    EXPECT_FALSE(page->morphOnB());

    giveMorph(0, false);
    page->applyPresetAt(0);
    recorder.reset();
    page->setMorphB(true);
    EXPECT_TRUE(page->morphOnB());
    EXPECT_EQ(morphEvents(9), std::vector<double>{1});
    EXPECT_TRUE(ampModels().empty());  // only continuous differences: they glide

    giveMorph(0, true);
    page->applyPresetAt(0);
    recorder.reset();
    page->setMorphB(true);
    page->setMorphB(false);
    EXPECT_EQ(morphEvents(9), (std::vector<double>{1, 0}));
    EXPECT_EQ(ampModels(), (std::vector<int>{kB, kA}));
    EXPECT_FALSE(page->morphOnB());
}

struct FollowCase {
    float enginePosition;
    bool toB;
    int ticks;  // morph position reads before the follow-up stops
};

TEST_F(LiveDeckControlsTest, TheFollowUpStopsWithin0001OrAtTick451) {
    LiveDeckScreen* page = open();
    giveMorph(0, false);
    page->applyPresetAt(0);
    const FollowCase cases[] = {
        {1.0f, true, 1},       // exactly there
        {0.9995f, true, 1},    // within 0.001
        {0.0005f, false, 1},
        {0.998f, true, 451},   // 0.002 short: never close enough
        {0.25f, true, 451},    // the engine does not move (stopped)
        {0.9995f, false, 451},
    };
    for (const FollowCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.enginePosition << (c.toB ? " to B" : " to A"));
        recorder.setMorphPosition(c.enginePosition);
        page->setMorphB(c.toB);
        recorder.reset();
        recorder.setMorphPosition(c.enginePosition);
        EXPECT_TRUE(page->morphFollowing());
        timers->advance(20000);
        EXPECT_EQ(static_cast<int>(count("morph_position ")), c.ticks);
        EXPECT_FALSE(page->morphFollowing());
        EXPECT_DOUBLE_EQ(page->morphPosition(), static_cast<double>(c.enginePosition));
        spinEventLoop();
    }
    // Every cancelled follow-up has gone; none replaced another one's ticks.
    EXPECT_EQ(timers->count(), 0);
}

TEST_F(LiveDeckControlsTest, ANewSwitchOrACardReplacesTheRunningFollowUp) {
    LiveDeckScreen* page = open();
    giveMorph(0, false);
    page->applyPresetAt(0);
    page->setMorphB(true);
    timers->advance(33 * 10);
    page->setMorphB(false);
    recorder.reset();
    timers->advance(33 * 451);
    EXPECT_EQ(count("morph_position "), 451u);  // one follow-up, counted from the second switch

    page->setMorphB(true);
    timers->advance(33 * 3);
    page->applyPresetAt(0);  // back to A at position 0, the follow-up cancelled
    EXPECT_FALSE(page->morphFollowing());
    EXPECT_FALSE(page->morphOnB());
    EXPECT_EQ(page->morphPosition(), 0.0);
    recorder.reset();
    timers->advance(33 * 20);
    EXPECT_EQ(count("morph_position "), 0u);
}

TEST_F(LiveDeckControlsTest, ToggleMorphSwitchesSidesOrOpensTheEditor) {
    LiveDeckScreen* page = open();
    page->toggleMorph();
    ASSERT_NE(liveDeckMorphEditor(page), nullptr);  // no morph: the editor
    liveDeckMorphEditor(page)->controller().save(true);
    spinEventLoop();
    EXPECT_EQ(liveDeckMorphEditor(page), nullptr);

    giveMorph(0, false);
    page->applyPresetAt(0);
    page->toggleMorph();
    EXPECT_TRUE(page->morphOnB());
    page->toggleMorph();
    EXPECT_FALSE(page->morphOnB());
    EXPECT_EQ(liveDeckMorphEditor(page), nullptr);
}

// ---- The expression pedal ------------------------------------------------------------------------

TEST_F(LiveDeckControlsTest, APedalGoing03To07To03SwitchesTheDiscreteSettingsTwice) {
    LiveDeckScreen* page = open();
    page->expressionMorph(0.7);  // no morph: nothing
    EXPECT_TRUE(recorder.calls().empty());

    giveMorph(0, true);
    page->applyPresetAt(0);
    recorder.reset();
    for (double x : {0.3, 0.45, 0.7, 0.9, 0.55, 0.3, 0.1}) page->expressionMorph(x);
    EXPECT_EQ(morphEvents(10), (std::vector<double>{0.3, 0.45, 0.7, 0.9, 0.55, 0.3, 0.1}));
    EXPECT_EQ(ampModels(), (std::vector<int>{kB, kA}));  // once at each crossing of 0.5
    EXPECT_FALSE(page->morphOnB());
    EXPECT_DOUBLE_EQ(page->morphPosition(), 0.1);
    EXPECT_TRUE(morphEvents(9).empty());
}

TEST_F(LiveDeckControlsTest, AfterACardChangeTheNextPedalValueAppliesItsSidesDiscreteSettings) {
    LiveDeckScreen* page = open();
    giveMorph(0, true);
    giveMorph(1, true);
    page->applyPresetAt(0);
    page->expressionMorph(0.7);
    EXPECT_TRUE(page->expressionOnB());
    // The pedal stays down while the player changes card: the new card starts on A...
    EXPECT_TRUE(key(page, Qt::Key_PageDown, true));
    ASSERT_EQ(page->currentIndex(), 1);
    EXPECT_FALSE(page->expressionOnB());
    // ...and the pedal's next value takes its amp, drive, cabinet and guitar to B with the glide.
    recorder.reset();
    page->expressionMorph(0.71);
    EXPECT_EQ(ampModels(), std::vector<int>{kB});
    EXPECT_TRUE(page->morphOnB());
}

TEST_F(LiveDeckControlsTest, Pedal1DrivesTheMorphThroughTheWahAndExpressionController) {
    LiveDeckScreen* page = open();
    giveMorph(0, true);
    page->applyPresetAt(0);
    recorder.reset();
    sendMidi(0xB3, 11, 127);  // any channel
    ASSERT_EQ(morphEvents(10).size(), 1u);
    EXPECT_EQ(morphEvents(10)[0], 1);
    EXPECT_TRUE(page->morphOnB());
    EXPECT_EQ(ampModels(), std::vector<int>{kB});
}

// ---- The morph editor --------------------------------------------------------------------------

TEST_F(LiveDeckControlsTest, TheEditorIsAPushedPageAndClosingItReappliesTheCardOnSideA) {
    LiveDeckScreen* page = openInShell();
    ASSERT_NE(page, nullptr);
    giveMorph(0, false);
    page->applyPresetAt(0);
    page->setMorphB(true);
    ASSERT_TRUE(page->morphOnB());

    page->openMorphEditor();
    MorphEditorScreen* editor = liveDeckMorphEditor(page);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(shell->topPage(), editor);
    EXPECT_EQ(shell->pushedCount(), 1);
    page->openMorphEditor();  // one at a time
    EXPECT_EQ(shell->pushedCount(), 1);

    editor->controller().edit([](TavrixPresetValues& b) { b.eqMidDb = -2; });
    recorder.reset();
    editor->controller().save();
    spinEventLoop();
    EXPECT_EQ(shell->pushedCount(), 0);
    EXPECT_EQ(liveDeckMorphEditor(page), nullptr);
    EXPECT_EQ(page->morphEditorPage(), nullptr);
    // The card again, with its new morph, on side A.
    EXPECT_EQ(morphEvents(0), std::vector<double>{0});
    EXPECT_EQ(morphEvents(6).size(), 1u);
    EXPECT_FALSE(page->morphOnB());
    EXPECT_EQ(page->morphPosition(), 0.0);
    // The card preset carried a morph map: the editor's save replaced it.
    EXPECT_EQ(page->morphFor(0)->b.eqMidDb, -2);
    ASSERT_TRUE(tavrixFactoryPresets()[0]->morphJson.has_value());

    // The back arrow closes it the same way.
    page->openMorphEditor();
    ASSERT_NE(liveDeckMorphEditor(page), nullptr);
    recorder.reset();
    emit liveDeckMorphEditor(page)->closeRequested();
    spinEventLoop();
    EXPECT_EQ(shell->pushedCount(), 0);
    EXPECT_EQ(morphEvents(0), std::vector<double>{0});
}

TEST_F(LiveDeckControlsTest, APageThatGoesWithItsEditorOpenDropsTheEditorWithoutApplyingTheCard) {
    // On its own: the editor covers the page's window.
    LiveDeckScreen* page = open();
    page->openMorphEditor();
    QPointer<MorphEditorScreen> editor = liveDeckMorphEditor(page);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(page->morphEditorPage(), editor.data());
    EXPECT_EQ(editor->parentWidget(), page->window());
    recorder.reset();
    live.reset();
    spinEventLoop();
    EXPECT_TRUE(editor.isNull());
    EXPECT_TRUE(morphEvents(0).empty());

    // In a shell: the pushed editor is popped with the page.
    page = openInShell();
    ASSERT_NE(page, nullptr);
    page->openMorphEditor();
    editor = liveDeckMorphEditor(page);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(page->morphEditorPage(), editor.data());
    recorder.reset();
    delete page;
    spinEventLoop();
    EXPECT_TRUE(editor.isNull());
    EXPECT_EQ(shell->pushedCount(), 0);
    EXPECT_TRUE(morphEvents(0).empty());
}

TEST_F(LiveDeckControlsTest, ThePreviewSwitchesTheDiscreteSettingsWithThePagesGuitar) {
    LiveDeckScreen* page = open();
    page->setGuitar(TavrixGuitarSettings{5, 2, 7.0, 4.0, false});
    page->openMorphEditor();
    ASSERT_NE(liveDeckMorphEditor(page), nullptr);
    auto& controller = liveDeckMorphEditor(page)->controller();
    controller.editM2([](TavrixPresetValues& b) { b.namModel = kModelB; });
    recorder.reset();
    controller.listen(true);
    EXPECT_EQ(ampModels(), std::vector<int>{kB});
    // B has no guitar of its own: the page's goes with it, so the guitar does not stay on A's.
    const auto all = sent();
    const auto guitarModel =
        std::find_if(all.begin(), all.end(), [](const Sent& s) { return s.target == 10 && s.param == 3; });
    ASSERT_NE(guitarModel, all.end());
    EXPECT_EQ(guitarModel->value, 5);
    controller.save(true);
    spinEventLoop();
}

TEST_F(LiveDeckControlsTest, SaveAsPresetReplacesTheEntryOfTheSameTrimmedUpperCaseNameAndKeepsItsId) {
    TavrixUserPresetStore presets(store, vault);
    presets.save(QStringLiteral("HIGH GAIN"), TavrixPresetValues(QStringLiteral("x")), std::nullopt,
                 QStringLiteral("hg-id"));
    presets.save(QStringLiteral("Outro"), TavrixPresetValues(QStringLiteral("y")), std::nullopt, QStringLiteral("o-id"));
    ASSERT_TRUE(vault->waitForIdle());
    LiveDeckScreen* page = openInShell();
    ASSERT_NE(page, nullptr);
    page->openMorphEditor();
    ASSERT_NE(liveDeckMorphEditor(page), nullptr);
    liveDeckMorphEditor(page)->controller().edit([](TavrixPresetValues& b) { b.eqHighDb = 6; });
    liveDeckMorphEditor(page)->controller().saveAsPreset(QStringLiteral(" high gain "));
    ASSERT_TRUE(vault->waitForIdle());
    spinEventLoop();

    const auto all = presets.loadAll();
    ASSERT_EQ(all.size(), 2u);
    const auto entry = std::find_if(all.begin(), all.end(), [](const TavrixUserPreset& p) { return p.id == "hg-id"; });
    ASSERT_NE(entry, all.end());
    EXPECT_EQ(entry->name.trimmed().toUpper(), QStringLiteral("HIGH GAIN"));
    ASSERT_TRUE(entry->values.morphJson.has_value());
    EXPECT_EQ(TavrixMorphSettings::fromJson(*entry->values.morphJson).b.eqHighDb, 6);
    EXPECT_EQ(shell->pushedCount(), 0);
    // The card keeps the morph, under its bank's key.
    EXPECT_TRUE(page->morphFor(0).has_value());
}

// ---- Clean bypass ------------------------------------------------------------------------------

TEST_F(LiveDeckControlsTest, CleanBypassChangesOnlyWhenTheEngineTookTheMessage) {
    LiveDeckScreen* page = open();
    recorder.setQueueRoom(0);
    page->toggleCleanBypass();
    EXPECT_FALSE(page->cleanBypass());
    EXPECT_EQ(builds, 0);  // nothing repainted
    recorder.setQueueRoom(-1);

    page->toggleCleanBypass();
    EXPECT_TRUE(page->cleanBypass());
    EXPECT_EQ(builds, 1);
    ASSERT_FALSE(sent().empty());
    EXPECT_EQ(sent().back().target, 10);
    EXPECT_EQ(sent().back().param, 1);
    EXPECT_EQ(sent().back().value, 1);

    // A card change keeps it, in the engine and on the page.
    recorder.reset();
    EXPECT_TRUE(key(page, Qt::Key_PageDown, true));
    EXPECT_EQ(page->currentIndex(), 1);
    EXPECT_TRUE(page->cleanBypass());
    for (const Sent& s : sent()) EXPECT_FALSE(s.target == 10 && s.param == 1);

    EXPECT_TRUE(key(page, Qt::Key_L, true));
    EXPECT_FALSE(page->cleanBypass());
}

}  // namespace
}  // namespace tavrix
