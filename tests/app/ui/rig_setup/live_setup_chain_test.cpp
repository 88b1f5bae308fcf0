// The rig setup editor's chain strip, card order and node switching against the recording
// engine: what a reorder, an on switch or a row of a node that is off sends, and in what order.
#include "live_setup_fixture.h"

#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_notice.h"
#include "support/app_theme.h"
#include "support/clipped_text.h"

#include <QAccessible>
#include <QDir>
#include <QScrollArea>
#include <QTest>
#include <QTimer>

namespace tavrix {
namespace {

using testing::LiveSetupTest;
using testing::spinEventLoop;
using ::testing::ElementsAre;
using N = TavrixNodeId;

// Reads the strip and the card list back as plain strings, so a test can compare a whole order in
// one expectation and a failure prints both lists.
class LiveSetupChainTest : public LiveSetupTest {
protected:
    // The input chip is not part of chips(), so this list holds nine labels while cardTitles()
    // holds ten entries with INPUT in front.
    std::vector<QString> chipLabels() const {
        std::vector<QString> out;
        for (auto* chip : page->chainStrip()->chips()) out.push_back(chip->label());
        return out;
    }
    std::vector<QString> cardTitles() const {
        std::vector<QString> out;
        for (auto* card : page->cardsInOrder()) out.push_back(card->title());
        return out;
    }
    // Reads the interval the message bar's timer is set to, not the time left, so the answer does
    // not depend on how fast the test runs. With no timer it is -1, which matches neither 1500 nor
    // 4000.
    int noticeMs() const {
        auto* timer = page->messageBar()->findChild<QTimer*>();
        return timer ? timer->interval() : -1;
    }
};

TEST_F(LiveSetupChainTest, TheStripAndTheCardsFollowTheChainOrder) {
    open();
    // CHORUS stands before DELAY although its node number is higher (8 against 7). The strip
    // follows the record's chain order, not the numbering of the nodes.
    EXPECT_EQ(chipLabels(), (std::vector<QString>{"GATE", "COMP", "DRIVE", "AMP", "CAB", "EQ", "CHORUS", "DELAY", "REVERB"}));
    EXPECT_EQ(cardTitles(), (std::vector<QString>{"INPUT", "NOISE GATE", "COMPRESSOR", "OVERDRIVE", "AMPLIFIER", "CABINET",
                                                  "EQ", "CHORUS", "DELAY", "REVERB"}));
    EXPECT_FALSE(page->chainStrip()->inputChip()->isDraggable());
    EXPECT_EQ(page->chainStrip()->inputChip()->label(), QStringLiteral("IN"));
    // Every card starts collapsed; tapping IN opens and closes the INPUT card.
    EXPECT_TRUE(page->openNodes().empty());
    QTest::mouseClick(page->chainStrip()->inputChip(), Qt::LeftButton);
    EXPECT_TRUE(page->card(N::inputGain)->isExpanded());
    EXPECT_TRUE(page->chainStrip()->inputChip()->isOpen());
    QTest::mouseClick(page->chainStrip()->inputChip(), Qt::LeftButton);
    EXPECT_FALSE(page->card(N::inputGain)->isExpanded());
    // Opening and closing a card is a matter of the page alone, so the engine must hear nothing.
    EXPECT_TRUE(sent().empty());
}

// A screen reader reads a card's header as a button that opens and closes the card, says which,
// and opens it by its press action or by Space or Enter.
TEST_F(LiveSetupChainTest, ACardHeaderReadsAsAnExpandableButton) {
    open();
    LiveSetupCard* card = page->card(N::inputGain);
    QAccessibleInterface* header = QAccessible::queryAccessibleInterface(card->header());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->role(), QAccessible::Button);
    EXPECT_EQ(header->text(QAccessible::Name), QStringLiteral("INPUT"));
    // Checks the accessible state and the card itself together, so the two cannot drift apart. The
    // state is fetched anew at each call because QAccessible::State is a snapshot that does not
    // follow later changes.
    auto readsAs = [&](bool expanded) {
        const QAccessible::State state = header->state();
        EXPECT_TRUE(state.expandable);
        EXPECT_EQ(static_cast<bool>(state.expanded), expanded);
        EXPECT_EQ(static_cast<bool>(state.collapsed), !expanded);
        EXPECT_EQ(card->isExpanded(), expanded);
    };
    readsAs(false);
    QAccessibleActionInterface* actions = header->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // From here each step toggles the card the other way: the press action opens it, Space closes
    // it and Return opens it again. A key that did nothing would leave the previous state and fail
    // the next check.
    actions->doAction(QAccessibleActionInterface::pressAction());
    readsAs(true);
    // Focus policies are bit sets, so the test is for the Tab bit. StrongFocus passes as well,
    // since it contains that bit.
    EXPECT_TRUE(card->header()->focusPolicy() & Qt::TabFocus);
    QTest::keyClick(card->header(), Qt::Key_Space);
    readsAs(false);
    QTest::keyClick(card->header(), Qt::Key_Return);
    readsAs(true);
    EXPECT_TRUE(sent().empty());
}

TEST_F(LiveSetupChainTest, AChipOfACardBelowTheFoldScrollsTheOpenedCardIntoView) {
    const testing::ScopedAppTheme theme;
    const struct {
        const char* chip;
        N node;
        // Null means that the case takes no picture and skips the check for clipped texts.
        const char* picture;
    } cases[] = {
        {"REVERB", N::reverb, "live_setup_chip_reverb.png"},
        {"DELAY", N::delay, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        open();
        page->resize(1024, 640);
        page->show();
        // The event loop has to run after show() so that the layout is settled. Before that the
        // card positions measured below would mean nothing.
        spinEventLoop();
        auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("setupScroll"));
        ASSERT_NE(scroll, nullptr);
        LiveSetupChip* chip = nullptr;
        for (auto* candidate : page->chainStrip()->chips()) {
            if (candidate->label() == QString::fromLatin1(c.chip)) chip = candidate;
        }
        ASSERT_NE(chip, nullptr);
        LiveSetupCard* card = page->card(c.node);
        // The card's rectangle in viewport coordinates, worked out at each call because both
        // opening the card and scrolling move it. A stored rectangle would still hold the place
        // before the tap.
        const auto inView = [&] {
            return QRect(card->mapTo(scroll->viewport(), QPoint(0, 0)), card->size());
        };
        // A precondition of the case: were the card already in view, the check after the tap would
        // pass without any scrolling. The window height of 640 is there to make this hold.
        ASSERT_GT(inView().bottom(), scroll->viewport()->height());  // below the fold before the tap
        QTest::mouseClick(chip, Qt::LeftButton);
        spinEventLoop();
        ASSERT_TRUE(card->isExpanded());
        // The whole opened card must fit, top and bottom, not just its header. On failure the
        // message gives position, height and viewport height.
        EXPECT_TRUE(scroll->viewport()->rect().contains(inView()))
            << inView().y() << "+" << inView().height() << " in " << scroll->viewport()->height();
        EXPECT_TRUE(chip->isOpen());
        if (c.picture) {
            const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
            QDir().mkpath(folder);
            EXPECT_TRUE(page->grab().save(folder + QStringLiteral("/") + QString::fromLatin1(c.picture)));
            EXPECT_THAT(testing::clippedTexts(*page), ::testing::IsEmpty());
        }
        page.reset();
    }
}

// The gap is counted in the order before the move. Taking a chip out shifts those to its right by
// one, so a move to the right inserts at gap - 1. For 6 -> 8, node 8 leaves index 6, node 9 slides
// from index 8 to 7, and node 8 goes in at 7, which gives 6 7 8 9. Moves to the left use the gap
// as it is.
TEST_F(LiveSetupChainTest, ReorderInsertsAtTheGapLessOneWhenMovingRight) {
    const struct {
        int from;
        int gap;
        std::vector<int> order;
        // The calls expected at the engine. They carry a leading 0 for the input, which the
        // record's own order leaves out; a drop that changes nothing must send no call.
        std::vector<std::string> engine;
    } cases[] = {
        {7, 6, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {"chain_order 0 1 2 3 4 5 6 7 8 9"}},  // DELAY before CHORUS
        {6, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {"chain_order 0 1 2 3 4 5 6 7 8 9"}},  // CHORUS before REVERB
        {7, 7, {1, 2, 3, 4, 5, 6, 8, 7, 9}, {}},                                   // dropped where it was
        {7, 8, {1, 2, 3, 4, 5, 6, 8, 7, 9}, {}},
        {0, 9, {2, 3, 4, 5, 6, 8, 7, 9, 1}, {"chain_order 0 2 3 4 5 6 8 7 9 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.gap));
        // The previous case has changed both the record and the engine's order, so both go back to
        // the same start: CHORUS (8) at index 6 and DELAY (7) at index 7.
        values = TavrixPresetValues(QStringLiteral("clean"));
        bridge->setChainOrder({0, 1, 2, 3, 4, 5, 6, 8, 7, 9});
        open();
        page->reorderChain(c.from, c.gap);
        EXPECT_EQ(values.chainOrder, c.order);
        EXPECT_EQ(sent(), c.engine);
        std::vector<QString> titles;
        for (int node : c.order) titles.push_back(liveSetupCardTitle(static_cast<N>(node)));
        // The input is not in chainOrder, yet its card stays first whatever the order, so its
        // title is added by hand.
        titles.insert(titles.begin(), QStringLiteral("INPUT"));
        EXPECT_EQ(cardTitles(), titles);
        page.reset();
    }
}

TEST_F(LiveSetupChainTest, DraggingAChipReordersTheChain) {
    open();
    page->show();
    spinEventLoop();
    const auto& chips = page->chainStrip()->chips();
    LiveSetupChip* delay = chips[7];
    ASSERT_EQ(delay->label(), QStringLiteral("DELAY"));
    // All mouse events go to the dragged chip, as they do while a widget holds the mouse, so start
    // and target are both in its own coordinates, even though the target lies over another chip.
    const QPoint start = delay->rect().center();
    // Dropped on the left half of CHORUS: the gap before it.
    const QPoint target = delay->mapFromGlobal(chips[6]->mapToGlobal(QPoint(4, chips[6]->height() / 2)));
    QTest::mousePress(delay, Qt::LeftButton, Qt::NoModifier, start);
    // A short move to the left comes before the jump to the target, so the chip sees the pointer
    // travel and does not take the press for a tap.
    QTest::mouseMove(delay, start + QPoint(-10, 0));
    QTest::mouseMove(delay, target);
    QTest::mouseRelease(delay, Qt::LeftButton, Qt::NoModifier, target);
    // The same move as 7 -> 6 in the reorder test: the gap before CHORUS is 6, and a move to the
    // left needs no correction.
    EXPECT_EQ(values.chainOrder, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(sent(), (std::vector<std::string>{"chain_order 0 1 2 3 4 5 6 7 8 9"}));
    // A tap without a drag opens the card instead.
    LiveSetupChip* gate = page->chainStrip()->chips()[0];
    QTest::mouseClick(gate, Qt::LeftButton);
    EXPECT_TRUE(page->card(N::noiseGate)->isExpanded());
}

TEST_F(LiveSetupChainTest, ATimeEffectThatIsOffGetsItsValuesBeforeItIsSwitchedOn) {
    values.delayOn = false;
    LiveSetupScreen& setup = open();
    setup.toggleOpen(N::delay);
    EXPECT_FALSE(setup.card(N::delay)->isLit());
    LiveSetupSliderRow* time = setup.sliderRow(N::delay, QStringLiteral("TIME"));
    move(time, 250);  // 1 + 1999 × 0.25
    EXPECT_TRUE(values.delayOn);
    // The new time is already in the record when the node is switched on, so 500.75 leads the
    // batch of six values. Then comes the state, 0 for on, and last the row's own send of the same
    // value. Were the state sent first, the delay would start playing with whatever values the
    // engine held before.
    EXPECT_EQ(sent(), (std::vector<std::string>{"enqueue 7 0 500.75", "enqueue 7 1 35", "enqueue 7 2 30", "enqueue 7 3 0",
                                                "enqueue 7 4 12000", "enqueue 7 5 60", "node_state 7 0",
                                                "enqueue 7 0 500.75"}));
    EXPECT_EQ(setup.messageText(), QStringLiteral("DELAY ligado"));
    EXPECT_EQ(noticeMs(), 1500);
    EXPECT_TRUE(setup.card(N::delay)->isLit());
    clearSent();
    move(time, 300);
    // With the node on, a move sends just its own value: 1 + 1999 × 0.3 = 600.7.
    EXPECT_EQ(sent(), (std::vector<std::string>{"enqueue 7 0 600.7"}));
}

TEST_F(LiveSetupChainTest, NodeOnNoticeReplacesTheMessageShownAndOthersStayFourSeconds) {
    values.eqOn = false;
    LiveSetupScreen& setup = open();
    setup.selectNamModel(TavrixNamModelId::plexi);
    EXPECT_EQ(setup.messageText(), QStringLiteral("Amplificador carregado."));
    EXPECT_EQ(noticeMs(), 4000);
    clearSent();
    move(setup.sliderRow(N::eq, QStringLiteral("LOW")), 750);
    // The EQ gets no batch of values, unlike the delay: its state goes first, then the one value
    // moved. Position 750 comes out as 6.
    EXPECT_EQ(sent(), (std::vector<std::string>{"node_state 6 0", "enqueue 6 0 6"}));
    EXPECT_EQ(setup.messageText(), QStringLiteral("EQ ligado"));
    // The interval must drop from 4000 to 1500 along with the text; otherwise the short notice
    // would keep the duration of the message it replaced.
    EXPECT_EQ(noticeMs(), 1500);
    // A row of a node that is on shows nothing new.
    setup.messageBar()->hide();
    // The bar was hidden just before and its text then reads as empty, so any notice raised by
    // this move would show up here.
    move(setup.sliderRow(N::eq, QStringLiteral("LOW")), 500);
    EXPECT_EQ(setup.messageText(), QString());
}

TEST_F(LiveSetupChainTest, NodeNamesOfTheNotice) {
    // Both arrays are indexed by node number, so DELAY (7) comes before CHORUS (8), the reverse of
    // the strip. The notice uses names without spaces, such as NOISEGATE, not the card titles.
    const char* names[] = {"INPUTGAIN", "NOISEGATE", "COMPRESSOR", "OVERDRIVE", "AMPLIFIER",
                           "CABINET",   "EQ",        "DELAY",      "CHORUS",    "REVERB"};
    const char* firstRow[] = {"GAIN", "THRESHOLD", "THRESHOLD", "DRIVE", "OUTPUT LEVEL", nullptr, "LOW", "MIX", "MIX", "MIX"};
    for (int n = 0; n < 10; ++n) {
        // The cabinet has no slider row in this table; the notice for it is checked where a
        // cabinet is chosen.
        if (!firstRow[n]) continue;
        SCOPED_TRACE(names[n]);
        values = TavrixPresetValues(QStringLiteral("clean"));
        // Picks the on flag of node n through a list of member pointers and clears it. The list
        // must keep the node order: for n = 7 it has to yield delayOn, or the wrong node would be
        // off.
        values.*(std::vector<bool TavrixPresetFields::*>{
            &TavrixPresetFields::inputGainOn, &TavrixPresetFields::noiseGateOn, &TavrixPresetFields::compressorOn,
            &TavrixPresetFields::overdriveOn, &TavrixPresetFields::amplifierOn, &TavrixPresetFields::cabinetOn,
            &TavrixPresetFields::eqOn, &TavrixPresetFields::delayOn, &TavrixPresetFields::chorusOn,
            &TavrixPresetFields::reverbOn}[static_cast<size_t>(n)]) = false;
        open();
        move(page->sliderRow(static_cast<N>(n), QString::fromLatin1(firstRow[n])), 100);
        EXPECT_EQ(page->messageText(), QString::fromLatin1(names[n]) + QStringLiteral(" ligado"));
        // The whole list is compared, so switching on a second node along with this one would fail
        // too.
        EXPECT_EQ(sentStartingWith("node_state"), (std::vector<std::string>{"node_state " + std::to_string(n) + " 0"}));
        page.reset();
    }
}

// The rule behind the table: the cabinet is active when it is on and either the model does not
// bypass it or the full-rig flag is set. So {true, false, true} is inactive, and setting the
// full-rig flag makes it active. The flag alone, without cabinetOn, does nothing.
TEST_F(LiveSetupChainTest, CabinetRule) {
    const struct {
        bool cabinetOn;
        bool fullRig;
        bool modelBypasses;
        bool active;
    } cases[] = {
        {false, false, false, false}, {false, true, false, false}, {false, true, true, false},
        {true, false, false, true},   {true, true, false, true},   {true, false, true, false},
        {true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cabinetOn) + std::to_string(c.fullRig) + std::to_string(c.modelBypasses));
        values = TavrixPresetValues(QStringLiteral("clean"));
        values.cabinetOn = c.cabinetOn;
        values.cabinetOnFullRig = c.fullRig;
        recorder.setBypassesCabinet(c.modelBypasses);
        open();
        EXPECT_EQ(page->cabinetActive(), c.active);
        EXPECT_EQ(page->card(N::cabinet)->isLit(), c.active);
        // Index 4 is the CAB chip in the default order; card, chip and cabinetActive() must agree.
        EXPECT_EQ(page->chainStrip()->chips()[4]->isLit(), c.active);
        // The note shows only over a model with its own cabinet while the cabinet is not active.
        EXPECT_EQ(!page->findChild<QLabel*>(QStringLiteral("setupCabinetNote"))->isHidden(), c.modelBypasses && !c.active);
        page.reset();
    }
}

TEST_F(LiveSetupChainTest, CabinetSwitchOverAModelWithItsOwnCabinetSetsAndClearsBothFlags) {
    recorder.setBypassesCabinet(true);
    values.cabinetOn = false;
    values.cabinetOnFullRig = false;
    LiveSetupScreen& setup = open();
    // Over such a model cabinetOn alone would leave the cabinet inactive, so one click has to set
    // both flags. The engine still hears a single state call for each click.
    setup.card(N::cabinet)->onSwitch()->click();
    EXPECT_TRUE(values.cabinetOn);
    EXPECT_TRUE(values.cabinetOnFullRig);
    setup.card(N::cabinet)->onSwitch()->click();
    EXPECT_FALSE(values.cabinetOn);
    EXPECT_FALSE(values.cabinetOnFullRig);
    EXPECT_EQ(sent(), (std::vector<std::string>{"node_state 5 0", "node_state 5 2"}));

    // A model without a cabinet of its own leaves the full-rig flag alone.
    recorder.setBypassesCabinet(false);
    setup.card(N::cabinet)->onSwitch()->click();
    EXPECT_TRUE(values.cabinetOn);
    EXPECT_FALSE(values.cabinetOnFullRig);
}

TEST_F(LiveSetupChainTest, ChoosingACabinetOverAModelWithItsOwnCabinetSwitchesItOn) {
    recorder.setBypassesCabinet(true);
    // The cabinet is on in the record but inactive, since the model bypasses it and the full-rig
    // flag is clear. Choosing a cabinet must therefore set the missing flag and announce it, as if
    // it had been off.
    values.cabinetOn = true;
    values.cabinetOnFullRig = false;
    LiveSetupScreen& setup = open();
    setup.selectCabinetIr(QStringLiteral("tavrix_v30_mix"));
    EXPECT_TRUE(values.cabinetOn);
    EXPECT_TRUE(values.cabinetOnFullRig);
    EXPECT_EQ(sentStartingWith("node_state"), (std::vector<std::string>{"node_state 5 0"}));
    EXPECT_EQ(setup.messageText(), QStringLiteral("CABINET ligado"));
    settle();
}

// Switching on a time effect sends its full set of values and then its state, so it starts with
// the record's settings. Other nodes, here the gate and the EQ, send the state alone. sent() is
// compared as a whole, which fixes the order as well.
TEST_F(LiveSetupChainTest, OnSwitchesOfTheTimeEffectsSendTheirValuesFirst) {
    const struct {
        N node;
        std::vector<std::string> on;
    } cases[] = {
        {N::chorus, {"enqueue 8 0 0.8", "enqueue 8 1 40", "enqueue 8 2 35", "enqueue 8 3 0", "enqueue 8 4 70", "node_state 8 0"}},
        {N::delay,
         {"enqueue 7 0 350", "enqueue 7 1 35", "enqueue 7 2 30", "enqueue 7 3 0", "enqueue 7 4 12000", "enqueue 7 5 60",
          "node_state 7 0"}},
        {N::reverb,
         {"enqueue 9 0 1800", "enqueue 9 1 15", "enqueue 9 2 30", "enqueue 9 3 0", "enqueue 9 4 40", "enqueue 9 5 8000",
          "enqueue 9 6 150", "node_state 9 0"}},
        {N::noiseGate, {"node_state 1 0"}},
        {N::eq, {"node_state 6 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(liveSetupCardTitle(c.node).toStdString());
        values = TavrixPresetValues(QStringLiteral("clean"));
        open();
        page->card(c.node)->onSwitch()->click();  // off: only the bypass
        EXPECT_EQ(sent(), (std::vector<std::string>{"node_state " + std::to_string(static_cast<int>(c.node)) + " 2"}));
        clearSent();
        page->card(c.node)->onSwitch()->click();
        EXPECT_EQ(sent(), c.on);
        EXPECT_EQ(page->messageText(), QString());  // the switch itself shows no notice
        page.reset();
    }
}

}  // namespace
}  // namespace tavrix
