// The Live page's foot-switch keys and MIDI (through the real wah and expression controller)
// against the recording engine.
#include "live_deck_controls_fixture.h"

#include <QFileInfo>

namespace tavrix {
namespace {

// ---- Keys --------------------------------------------------------------------------------------

TEST_F(LiveDeckControlsTest, MHeldOnAMomentaryMorphGivesBOnceThenAOnRelease) {
    LiveDeckScreen* page = open();
    giveMorph(0, true, true);
    page->applyPresetAt(0);
    // M and Space are both bound to the morph foot switch, so the same hold is played through with
    // each of them.
    for (int k : {Qt::Key_M, Qt::Key_Space}) {
        SCOPED_TRACE(k);
        // The recorder is emptied after the card was applied and before each key, so the two lists
        // checked at the end of the round hold only what this hold sent.
        recorder.reset();
        EXPECT_TRUE(key(page, k, true));
        EXPECT_TRUE(page->morphOnB());
        // While a key is held, Qt delivers pairs of release and press events marked as
        // auto-repeat. The page has to accept both halves, so that they do not reach the parent,
        // and still leave the side alone.
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(key(page, k, false, true));
            EXPECT_TRUE(page->morphOnB());  // an auto-repeat's release is no release
            EXPECT_TRUE(key(page, k, true, true));
        }
        EXPECT_TRUE(key(page, k, false));
        EXPECT_FALSE(page->morphOnB());
        // Five repeat pairs leave no trace: one 1 for the first press and one 0 for the real
        // release. A handler that took the repeats as presses and releases would give 1, 0, 1, 0
        // and so on.
        EXPECT_EQ(morphEvents(9), (std::vector<double>{1, 0}));
        EXPECT_EQ(ampModels(), (std::vector<int>{kB, kA}));
    }
}

TEST_F(LiveDeckControlsTest, MOnAToggleMorphSwitchesOnKeyDownOnly) {
    LiveDeckScreen* page = open();
    giveMorph(0, false);
    page->applyPresetAt(0);
    // Applying the card talks to the engine too. Without this reset the event list below could
    // hold more than the key's own switch.
    recorder.reset();
    // The repeats are the point of this hold: a toggle that answered them would flip between B and
    // A, and the list below would hold more than the single 1.
    hold(page, Qt::Key_M, 4);
    EXPECT_TRUE(page->morphOnB());
    EXPECT_EQ(morphEvents(9), std::vector<double>{1});
    EXPECT_FALSE(key(page, Qt::Key_M, false));  // a plain release goes on to the parent
    EXPECT_TRUE(key(page, Qt::Key_M, true, false, Qt::ShiftModifier));  // modifiers are not looked at
    EXPECT_FALSE(page->morphOnB());
}

TEST_F(LiveDeckControlsTest, PageDownHeldStepsOnce) {
    LiveDeckScreen* page = open();
    // One step is due from card 0 whatever the length of the hold. Ten repeats taken as presses
    // would run past card 7 and wrap round.
    hold(page, Qt::Key_PageDown, 10);
    EXPECT_EQ(page->currentIndex(), 1);
    EXPECT_EQ(morphEvents(0).size(), 1u);  // one card application
}

// One row of the table: with card `from` current, the key must make card `to` current. Both are
// card numbers, not places in the display order.
struct StepCase {
    int key;
    int from;
    int to;
};

TEST_F(LiveDeckControlsTest, StepKeysGoByCardNumberAndWrap) {
    LiveDeckScreen* page = open();
    // Card 3 is shown first and card 0 fourth, so a step that followed the display order would end
    // on other cards than the table says. From card 0, for example, the next one shown is 4, while
    // the next number is 1.
    setCardOrder(page, {3, 1, 2, 0, 4, 5, 6, 7});  // display order plays no part
    const StepCase cases[] = {
        {Qt::Key_PageDown, 7, 0}, {Qt::Key_Right, 7, 0}, {Qt::Key_PageUp, 0, 7},
        {Qt::Key_Left, 0, 7},     {Qt::Key_PageDown, 0, 1}, {Qt::Key_PageUp, 3, 2},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.key << " from " << c.from);
        // selectCard takes a display position, so the wanted card number is first looked up in the
        // order. With {3, 1, 2, 0, ...}, card 0 is found at position 3 and card 3 at position 0.
        page->dispatchMidiAction(TavrixMidiAction{TavrixMidiActionType::selectCard,
                                                  static_cast<int>(std::find(page->cardOrder().begin(),
                                                                             page->cardOrder().end(), c.from) -
                                                                   page->cardOrder().begin()),
                                                  0});
        // The rest of the row means nothing from another card, hence the assertion.
        ASSERT_EQ(page->currentIndex(), c.from);
        // The selection above applied a card itself, even when `from` was already current, since
        // no card here has a morph. Only the key's own application may be counted.
        recorder.reset();
        EXPECT_TRUE(key(page, c.key, true));
        EXPECT_EQ(page->currentIndex(), c.to);
        EXPECT_EQ(morphEvents(0).size(), 1u);
    }
}

TEST_F(LiveDeckControlsTest, OtherKeysAndReleasesGoOnToTheParent) {
    LiveDeckScreen* page = open();
    // None of these is a foot-switch key. The false result stands for an event the page did not
    // accept, which Qt then offers to the parent widget.
    for (int k : {Qt::Key_A, Qt::Key_Return, Qt::Key_Down, Qt::Key_7, Qt::Key_Escape}) {
        EXPECT_FALSE(key(page, k, true));
    }
    // These are foot-switch keys, but they act on the first press only. Their releases and
    // auto-repeats are passed on, unlike those of a momentary morph, which the page keeps.
    for (int k : {Qt::Key_L, Qt::Key_PageDown, Qt::Key_Left}) {
        EXPECT_FALSE(key(page, k, false));
        EXPECT_FALSE(key(page, k, true, true));
    }
    // The test does no reset of its own, so this also relies on open() handing over an empty
    // recorder.
    EXPECT_TRUE(recorder.calls().empty());
    EXPECT_EQ(page->currentIndex(), 0);
    EXPECT_FALSE(page->cleanBypass());
}

// ---- MIDI --------------------------------------------------------------------------------------

TEST_F(LiveDeckControlsTest, WithTheDefaultRigCc7IsThePedalsVolumeWithItsDeadZone) {
    open();
    sendMidi(0xB0, 7, 2);  // through the page's subscription to the MIDI input
    // Other messages may go out as well, so only those for the volume's target and parameter are
    // gathered.
    std::vector<Sent> volume;
    for (const Sent& s : sent()) {
        if (s.target == 10 && s.param == 7) volume.push_back(s);
    }
    ASSERT_EQ(volume.size(), 1u);
    // 2 / 127 is about 0.016. The pedal's dead zone turns it into exactly 0, so the comparison
    // needs no tolerance.
    EXPECT_EQ(volume[0].value, 0.0);  // not 2 / 127
}

TEST_F(LiveDeckControlsTest, ProgramChangesFollowTheDisplayOrderWhilePageDownFollowsTheNumbers) {
    LiveDeckScreen* page = open();
    if (!mapPresent()) GTEST_SKIP() << "the fixed MIDI map answers nothing yet";
    setCardOrder(page, {1, 2, 0, 3, 4, 5, 6, 7});  // card 0 dragged to the third place
    // 0xC5 is a program change on channel 6 and the later 0xC0 one on channel 1. Both are
    // answered, so the channel plays no part here. Program 0 means display position 0, which holds
    // card 1.
    sendMidi(0xC5, 0, 0);
    EXPECT_EQ(page->currentIndex(), 1);  // the card now shown first
    // Position 2 holds card 0 in {1, 2, 0, 3, ...}.
    sendMidi(0xC0, 2, 0);
    EXPECT_EQ(page->currentIndex(), 0);
    EXPECT_TRUE(key(page, Qt::Key_PageDown, true));
    EXPECT_EQ(page->currentIndex(), 1);  // the next number, not the next shown (3)
    sendMidi(0xC0, 9, 0);                // 9 AND 7 = 1: the second shown
    EXPECT_EQ(page->currentIndex(), 2);
}

TEST_F(LiveDeckControlsTest, AProgramChangeForTheCurrentCardTogglesItsMorphOrAppliesItAgain) {
    LiveDeckScreen* page = open();
    if (!mapPresent()) GTEST_SKIP() << "the fixed MIDI map answers nothing yet";
    // Card 0 is already current and has no morph yet, so choosing it sends it to the engine once
    // more.
    sendMidi(0xC0, 0, 0);
    EXPECT_EQ(page->currentIndex(), 0);
    EXPECT_EQ(morphEvents(0).size(), 1u);  // applied again
    // From here the card has a morph, and the same message takes the other branch: it switches
    // side.
    giveMorph(0, false);
    recorder.reset();
    sendMidi(0xC0, 0, 0);
    EXPECT_TRUE(page->morphOnB());
    sendMidi(0xC0, 0, 0);
    EXPECT_FALSE(page->morphOnB());
    EXPECT_EQ(morphEvents(9), (std::vector<double>{1, 0}));
    // A card application sends event 0. Its absence shows that the two toggles did not send the
    // card again.
    EXPECT_TRUE(morphEvents(0).empty());
}

TEST_F(LiveDeckControlsTest, MappedActionsActOnThePage) {
    LiveDeckScreen* page = open();
    using T = TavrixMidiActionType;
    // The second field of a selectCard action is a display position. In this order position 0 is
    // card 1 and position 2 is card 0.
    setCardOrder(page, {1, 2, 0, 3, 4, 5, 6, 7});
    page->dispatchMidiAction({T::selectCard, 0, 0});
    EXPECT_EQ(page->currentIndex(), 1);
    page->dispatchMidiAction({T::selectCard, 2, 0});
    EXPECT_EQ(page->currentIndex(), 0);

    // Selecting the current card: toggles its morph, else applies it again.
    recorder.reset();
    page->dispatchMidiAction({T::selectCard, 2, 0});
    EXPECT_EQ(morphEvents(0).size(), 1u);
    giveMorph(0, false);
    recorder.reset();
    page->dispatchMidiAction({T::selectCard, 2, 0});
    page->dispatchMidiAction({T::selectCard, 2, 0});
    EXPECT_EQ(morphEvents(9), (std::vector<double>{1, 0}));
    EXPECT_TRUE(morphEvents(0).empty());

    // The fixed map's volume, when the pedals are elsewhere.
    recorder.reset();
    // This action carries its value straight to the engine. The same 2 / 127 that becomes 0
    // through the pedal's dead zone arrives here as about 0.0157.
    page->dispatchMidiAction({T::volumePedal, 0, 2.0 / 127});
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].target, 10);
    EXPECT_NEAR(sent()[0].value, 2.0 / 127, 1e-6);

    page->dispatchMidiAction({T::expressionMorph, 0, 0.8});
    EXPECT_EQ(morphEvents(10), std::vector<double>{0.8});

    page->dispatchMidiAction({T::cleanToggle, 0, 0});
    EXPECT_TRUE(page->cleanBypass());
    ASSERT_NE(page->phaser(), nullptr);
    // The starting state is read instead of assumed, so the check holds whichever way the phaser
    // begins.
    const bool phaserOn = page->phaser()->settings().on;
    page->dispatchMidiAction({T::phaserToggle, 0, 0});
    EXPECT_NE(page->phaser()->settings().on, phaserOn);

    page->dispatchMidiAction({T::nextPreset, 0, 0});
    EXPECT_EQ(page->currentIndex(), 1);
    page->dispatchMidiAction({T::previousPreset, 0, 0});
    // Two steps back from card 1 go to 0 and then wrap to 7.
    page->dispatchMidiAction({T::previousPreset, 0, 0});
    EXPECT_EQ(page->currentIndex(), 7);
}

TEST_F(LiveDeckControlsTest, MorphPressAndReleaseFollowTheMorphsMode) {
    LiveDeckScreen* page = open();
    using T = TavrixMidiActionType;
    // Momentary: press B, release A.
    giveMorph(0, false, true);
    page->applyPresetAt(0);
    recorder.reset();
    page->dispatchMidiAction({T::morphPress, 0, 0});
    EXPECT_TRUE(page->morphOnB());
    page->dispatchMidiAction({T::morphRelease, 0, 0});
    EXPECT_FALSE(page->morphOnB());
    // Toggle: the press switches, the release does nothing.
    giveMorph(0, false, false);
    // The recorder is not reset between the two modes, so the list below holds the momentary 1 and
    // 0 followed by the toggle's single 1. A release that acted would add a 0.
    page->dispatchMidiAction({T::morphPress, 0, 0});
    page->dispatchMidiAction({T::morphRelease, 0, 0});
    EXPECT_TRUE(page->morphOnB());
    EXPECT_EQ(morphEvents(9), (std::vector<double>{1, 0, 1}));
    // No morph: the press opens the editor.
    page->dispatchMidiAction({T::nextPreset, 0, 0});
    // The release comes first and must open nothing. An editor seen after the next press can then
    // only come from that press.
    page->dispatchMidiAction({T::morphRelease, 0, 0});
    EXPECT_EQ(liveDeckMorphEditor(page), nullptr);
    page->dispatchMidiAction({T::morphPress, 0, 0});
    EXPECT_NE(liveDeckMorphEditor(page), nullptr);
}

TEST_F(LiveDeckControlsTest, AVaultThatCannotBeWrittenIsShownOnceOnTheMessageBar) {
    LiveDeckScreen* page = open();
    TavrixNotice* bar = page->messageBar();
    // A file where the vault's folder should be: every mirror of MY PRESETS fails.
    const QString blocker = vault->directory();
    // A folder already made by the vault would keep the file below from being opened, and the
    // writes would then succeed.
    ASSERT_FALSE(QFileInfo::exists(blocker));
    {
        // The inner scope closes the file before the first save. The empty file stays on disk and
        // occupies the folder's path.
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // This store is separate from the page but shares its preference store and vault, so a failed
    // mirror has to travel back to the page's message bar by itself.
    TavrixUserPresetStore presets(store, vault);
    presets.save(QStringLiteral("Um"), TavrixPresetValues(QStringLiteral("1")));
    // The mirror does not have to be finished when save() returns, so the vault is waited for
    // before the bar is read.
    ASSERT_TRUE(vault->waitForIdle());
    EXPECT_EQ(bar->text(), QStringLiteral("Não foi possível salvar a cópia dos presets."));
    EXPECT_FALSE(bar->isHidden());

    // The bar is emptied as well as hidden; otherwise the first message could not be told from a
    // second one.
    bar->clear();
    bar->hide();
    presets.save(QStringLiteral("Dois"), TavrixPresetValues(QStringLiteral("2")));
    presets.save(QStringLiteral("Tres"), TavrixPresetValues(QStringLiteral("3")));
    ASSERT_TRUE(vault->waitForIdle());
    EXPECT_TRUE(bar->text().isEmpty());
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(presets.loadAll().size(), 3u);  // the preference store keeps them all the same
}

}  // namespace
}  // namespace tavrix
