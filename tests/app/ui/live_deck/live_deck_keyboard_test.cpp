// The Live page driven from the keyboard alone: Tab reaches every control in reading order with
// the focus ring around it, Enter opens what a click opens, and the foot-switch keys stay the
// page's whatever control has the focus.
#include "design_system/tavrix_round_switch.h"
#include "features/live_deck/presentation/live_deck_cards.h"
#include "live_deck_controls_fixture.h"
#include "page_kit/tavrix_guitar_chip.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFocusFrame>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <iterator>
#include <string>
#include <vector>

namespace tavrix {
namespace {

// The page's controls in the order Tab reaches them (the pencil only on a card with a morph).
std::vector<QAbstractButton*> liveKeyboardControls(LiveDeckScreen* page) {
    // Two tests depend on this order: it is the expected Tab walk, and it runs in step with the
    // table of what each control opens. A control added or moved here needs the same change in
    // that table.
    return {page->musicLibraryButton(), page->midiButton(),   page->songPresetsButton(), page->tunerButton(),
            page->factoryButton(),      page->guitarChip(),   page->cleanSwitch(),       page->rack80Switch(),
            page->wahSwitch(),          page->phaserSwitch(), page->morphButton(),       page->morphButton()->editButton(),
            page->editButton()};
}

// The shown focus rings of the window.
std::vector<QWidget*> liveShownFocusRings(QWidget* window) {
    // The rings are found by object name, and one that exists but is hidden does not count.
    // Callers compare the size of this list with the single ring they expect.
    std::vector<QWidget*> rings;
    for (auto* ring : window->findChildren<QFocusFrame*>(QStringLiteral("tavrixFocusRing"))) {
        if (ring->isVisible()) rings.push_back(ring);
    }
    return rings;
}

// A ring and its control may have different parents. Mapping both to the window gives rectangles
// that can be compared.
QRect liveRectIn(QWidget* window, QWidget* w) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); }

// What pressing a control opened or changed: the page pushed over it, the shown sheet and the
// clean switch.
std::string liveKeyboardOutcome(LiveDeckScreen* page) {
    // The parts are added in a fixed order, page, sheet, then LIMPO, so one string comparison
    // checks both that the right thing opened and that nothing else did. An empty string means
    // that nothing is open; the tuner gives "page /tuner;".
    std::string out;
    for (auto* pushed : page->window()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // A pushed page is recognised as a visible direct child of the window that deletes itself
        // on close. Dialogs are left out here because the next loop reports them, and they would
        // otherwise be counted twice.
        if (pushed->isVisible() && pushed->testAttribute(Qt::WA_DeleteOnClose) && !qobject_cast<QDialog*>(pushed))
            out += "page " + pushed->objectName().toStdString() + ";";
    }
    // A dialog is a window of its own even when it has a parent, so sheets are looked for among
    // the application's top-level widgets.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* sheet = qobject_cast<QDialog*>(w);
        if (!sheet || !sheet->isVisible()) continue;
        out += "sheet " + sheet->accessibleName().toStdString() + ";";
    }
    if (page->cleanBypass()) out += "LIMPO;";
    return out;
}

// Undoes whatever liveKeyboardOutcome can report, so that the next key or click starts from the
// plain page.
void liveCloseWhatOpened(LiveDeckScreen* page) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* sheet = qobject_cast<QDialog*>(w); sheet && sheet->isVisible()) sheet->reject();
    }
    for (auto* pushed : page->window()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (pushed->isVisible() && pushed->testAttribute(Qt::WA_DeleteOnClose)) pushed->close();
    }
    if (page->cleanBypass()) page->toggleCleanBypass();
    // Widgets that delete themselves on close are destroyed from the event loop. Until it has run
    // they still are children of the window.
    testing::spinEventLoop();
    // A closed sheet or page may have taken the activation with it. Key focus needs an active
    // window, so the page's window is made active again and waited for.
    page->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(page->window()));
}

// Shows the page in two settings: inside the shell, with its entry buttons and page stack, or as a
// window of its own. Both helpers return only after waiting for the window to become active,
// because hasFocus() and QApplication::focusWidget() depend on that.
class LiveDeckKeyboardTest : public LiveDeckControlsTest {
protected:
    LiveDeckScreen* showInShell() {
        LiveDeckScreen* page = openInShell();
        shell->resize(1440, 900);
        shell->show();
        shell->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(shell.get()));
        settle();
        return page;
    }
    LiveDeckScreen* showAlone() {
        LiveDeckScreen* page = open();
        page->resize(1440, 820);
        page->show();
        page->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(page));
        settle();
        return page;
    }
};

TEST_F(LiveDeckKeyboardTest, TabReachesEveryControlInReadingOrderWithTheRingAroundIt) {
    LiveDeckScreen* page = showInShell();
    giveMorph(0, false);  // the MORPH pencil shows
    // giveMorph changes the preset and not the widgets, so the page is rebuilt to bring the pencil
    // into the Tab order.
    page->build();
    settle();
    // The walk starts on the page itself. The first Tab must therefore land on the first control
    // of the list.
    ASSERT_EQ(QApplication::focusWidget(), page);
    std::vector<QString> expected;
    for (QAbstractButton* control : liveKeyboardControls(page)) expected.push_back(control->objectName());
    // Thirteen controls of the page, four entries of the shell and the first control once more
    // make 18 stops.
    for (int i = 0; i < 4; ++i) expected.push_back(shell->entryButton(i)->objectName());
    expected.push_back(page->musicLibraryButton()->objectName());  // round again, past the page itself

    std::vector<QString> walked;
    for (size_t step = 0; step < expected.size(); ++step) {
        // The key goes to whatever has the focus at that moment, as it would from a real keyboard.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr) << step;
        walked.push_back(focus->objectName());
        // The shell's entry buttons lie outside the page. Their stops are recorded, but the ring
        // is checked only for the page's own controls.
        if (!page->isAncestorOf(focus)) continue;
        // One ring shows, just around the focused control.
        const std::vector<QWidget*> rings = liveShownFocusRings(shell.get());
        ASSERT_EQ(rings.size(), 1u) << focus->objectName().toStdString();
        const QRect ring = liveRectIn(shell.get(), rings.front());
        const QRect control = liveRectIn(shell.get(), focus);
        EXPECT_TRUE(ring.contains(control)) << focus->objectName().toStdString();
        // The ring may be at most 8 pixels wider than its control in total: around a switch 64
        // wide it spans between 64 and 72.
        EXPECT_LE(ring.width() - control.width(), 8) << focus->objectName().toStdString();
    }
    EXPECT_EQ(walked, expected);

    // Shift+Tab goes back the same way.
    std::vector<QString> back;
    // The focus stands on the last of the 18 stops, so 17 steps lead back to the first.
    for (size_t step = 0; step + 1 < expected.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        back.push_back(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
    }
    // The stop where the focus already stands is skipped. For a walk a, b, c, a the way back is c,
    // b, a.
    std::vector<QString> reversed(expected.rbegin() + 1, expected.rend());
    EXPECT_EQ(back, reversed);

    // A click gives the keyboard back to the page; no ring is left.
    QTest::mouseClick(page->cardAt(3), Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), page);
    EXPECT_TRUE(liveShownFocusRings(shell.get()).empty());
}

TEST_F(LiveDeckKeyboardTest, EnterOnAControlOpensWhatAClickOpens) {
    LiveDeckScreen* page = showAlone();
    // The pages the header, MORPH and EDIT open, named by their paths.
    const auto router = container->read(appRouterProvider);
    for (const char* path : {"/tuner", "/song-playback", "/song-presets", "/live-setup", "/morph-editor"}) {
        // The pages are plain widgets named after their paths, which is the name the outcome
        // string reports. The lambda may keep the bare pointer because string literals live as
        // long as the program.
        router->addPushedPage(QString::fromLatin1(path), [path](const std::any&) -> QWidget* {
            auto* pushed = new QWidget;
            pushed->setObjectName(QString::fromLatin1(path));
            return pushed;
        });
    }
    const std::vector<QAbstractButton*> controls = liveKeyboardControls(page);
    // Row i belongs to control i of the list above. MORPH and its pencil share an outcome, and the
    // clean switch opens nothing, so it shows only as LIMPO.
    const char* const opens[] = {"page /song-playback;",  "sheet MIDI / PEDAL DE EXPRESSÃO;",
                                 "page /song-presets;",   "page /tuner;",
                                 "sheet TROCAR BANK;",    "sheet GUITARRA;",
                                 "LIMPO;",                "sheet DERO 80;",
                                 "sheet WAH & PEDAL DE EXPRESSÃO;", "sheet PHASER;",
                                 "page /morph-editor;",   "page /morph-editor;",
                                 "page /live-setup;"};
    // The table is indexed with the controls' positions, so the two lengths must agree first.
    ASSERT_EQ(controls.size(), std::size(opens));
    for (size_t i = 0; i < controls.size(); ++i) {
        QAbstractButton* control = controls[i];
        SCOPED_TRACE(control->objectName().toStdString());
        // The pencil is there on a card with a morph; MORPH without one opens the editor.
        if (control == page->morphButton()->editButton()) giveMorph(0, false);
        page->build();
        settle();
        ASSERT_TRUE(control->isVisible());

        // The click and the Return key are compared with the same row, which is what makes them
        // equivalent.
        control->click();
        settle();
        EXPECT_EQ(liveKeyboardOutcome(page), opens[i]);
        liveCloseWhatOpened(page);
        // Nothing may be left over from the click, or the key's check below could pass without the
        // key doing anything.
        ASSERT_EQ(liveKeyboardOutcome(page), "");

        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(control->hasFocus());
        QTest::keyClick(control, Qt::Key_Return);
        settle();
        EXPECT_EQ(liveKeyboardOutcome(page), opens[i]);
        liveCloseWhatOpened(page);
        // The morph given for the pencil is taken away again, so the next control meets card 0 as
        // the earlier ones did.
        tavrixFactoryPresets().at(0)->morphJson.reset();
    }
}

TEST_F(LiveDeckKeyboardTest, TheFootSwitchKeysStayThePagesWhateverControlHasTheFocus) {
    LiveDeckScreen* page = showAlone();
    // Card 0 needs a morph so that M and Space switch side instead of opening the editor. Cards 1
    // and 7 are where the step keys lead, and without a morph the pencil would hide there and
    // could not keep the focus.
    giveMorph(0, false);
    giveMorph(1, false);
    giveMorph(7, false);
    page->build();
    settle();
    // The full state expected after one key, starting from card 0 on side A with the clean sound
    // off.
    struct FootKey {
        Qt::Key key;
        int card;   // the current card after the key, from card 0
        bool clean;
        bool onB;
    };
    const FootKey keys[] = {
        {Qt::Key_Right, 1, false, false}, {Qt::Key_PageDown, 1, false, false}, {Qt::Key_Left, 7, false, false},
        {Qt::Key_PageUp, 7, false, false}, {Qt::Key_L, 0, true, false},       {Qt::Key_M, 0, false, true},
        {Qt::Key_Space, 0, false, true},
    };
    for (QAbstractButton* control : liveKeyboardControls(page)) {
        int clicks = 0;
        const auto counted = QObject::connect(control, &QAbstractButton::clicked, [&clicks] { ++clicks; });
        for (const FootKey& k : keys) {
            SCOPED_TRACE(control->objectName().toStdString() + " " + std::to_string(static_cast<int>(k.key)));
            // When card 0 is already current, as after L or M, this selection toggles its morph.
            // The lines below therefore put the side and the clean sound back before the key is
            // sent.
            page->dispatchMidiAction({TavrixMidiActionType::selectCard, 0, 0});
            ASSERT_EQ(page->currentIndex(), 0);
            if (page->morphOnB()) page->setMorphB(false);
            if (page->cleanBypass()) page->toggleCleanBypass();
            // The focus is set after the state was put right, so that the key meets the control
            // with the focus on it.
            control->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(control->hasFocus());

            QTest::keyClick(control, k.key);
            settle();
            EXPECT_EQ(page->currentIndex(), k.card);
            EXPECT_EQ(page->cleanBypass(), k.clean);
            EXPECT_EQ(page->morphOnB(), k.onB);
            EXPECT_EQ(QApplication::focusWidget(), control);  // the arrows move no focus
            // L is the only one of these keys that leaves a visible outcome. The others may open
            // no page and no sheet.
            EXPECT_EQ(liveKeyboardOutcome(page), k.clean ? "LIMPO;" : "");
        }
        EXPECT_EQ(clicks, 0);  // no key pressed the control itself
        // The connection holds a reference to `clicks`, which ends with this round of the loop,
        // while the control lives on.
        QObject::disconnect(counted);
    }
}

TEST_F(LiveDeckKeyboardTest, EnterOnMorphIsItsFootSwitchHeldOrNot) {
    LiveDeckScreen* page = showAlone();
    giveMorph(0, false, true);
    page->applyPresetAt(0);
    page->build();
    page->morphButton()->setFocus(Qt::TabFocusReason);
    // Press and release are sent apart, so that the state while the key is held can be read in
    // between.
    QTest::keyPress(page->morphButton(), Qt::Key_Return);
    EXPECT_TRUE(page->morphOnB());  // held: B
    QTest::keyRelease(page->morphButton(), Qt::Key_Return);
    EXPECT_FALSE(page->morphOnB());  // let go: A
    EXPECT_EQ(liveDeckMorphEditor(page), nullptr);

    // The card's morph becomes a toggle without a rebuild, so the button has to act on the morph
    // as it is now and not on the one it was last drawn with.
    giveMorph(0, false, false);
    // Key_Enter is the keypad's key and Key_Return the main one. One switch with each shows that
    // both count.
    QTest::keyClick(page->morphButton(), Qt::Key_Enter);
    EXPECT_TRUE(page->morphOnB());  // a toggle switches
    QTest::keyClick(page->morphButton(), Qt::Key_Return);
    EXPECT_FALSE(page->morphOnB());
}

TEST_F(LiveDeckKeyboardTest, APageOpenedFromTheHeaderGivesTheFocusBackToItsButton) {
    LiveDeckScreen* page = showInShell();
    page->tunerButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(page->tunerButton(), Qt::Key_Return);
    settle();
    ASSERT_NE(page->pushedPage(), nullptr);
    // The shell hides the covered page, and a hidden button cannot keep the focus. It has to be
    // given back after the pop.
    EXPECT_FALSE(page->isVisible());
    EXPECT_TRUE(shell->pop());
    settle();
    EXPECT_EQ(QApplication::focusWidget(), page->tunerButton());
    // The ring must come back with the focus, so that a keyboard user sees where they are.
    EXPECT_EQ(liveShownFocusRings(shell.get()).size(), 1u);
}

}  // namespace
}  // namespace tavrix
