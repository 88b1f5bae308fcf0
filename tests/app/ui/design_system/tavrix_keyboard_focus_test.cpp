// The focus ring and the Enter press of the design system: the ring shows only while the keyboard
// is on the control, follows it, never reaches a screen reader and goes with it; Enter presses once.
#include "design_system/tavrix_keyboard_focus.h"

#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFocusFrame>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace tavrix {
namespace {

class TavrixKeyboardFocusTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(400, 200);
        // The first button sits flush in a box of its own size: its ring needs the window's room.
        box = new QWidget(&window);
        box->setGeometry(20, 20, 100, 40);
        first = new QPushButton(QStringLiteral("Um"), box);
        first->setGeometry(0, 0, 100, 40);
        second = new QPushButton(QStringLiteral("Dois"), &window);
        second->setGeometry(200, 20, 100, 40);
        tavrixTakeKeyboard(first, 10);
        tavrixTakeKeyboard(second, 10);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    std::vector<QWidget*> shownRings() const {
        std::vector<QWidget*> out;
        for (auto* ring : window.findChildren<QFocusFrame*>()) {
            if (ring->isVisible()) out.push_back(ring);
        }
        return out;
    }
    QRect inWindow(QWidget* w) const { return QRect(w->mapTo(&window, QPoint(0, 0)), w->size()); }

    QWidget window;
    QWidget* box = nullptr;
    QPushButton* first = nullptr;
    QPushButton* second = nullptr;
};

TEST_F(TavrixKeyboardFocusTest, TheRingShowsAroundTheControlTheKeyboardIsOn) {
    first->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> rings = shownRings();
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(inWindow(rings.front()), inWindow(first).adjusted(-3, -3, 3, 3));  // whole, past its box

    QTest::keyClick(first, Qt::Key_Tab);
    ASSERT_TRUE(second->hasFocus());
    rings = shownRings();
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(inWindow(rings.front()), inWindow(second).adjusted(-3, -3, 3, 3));

    // It follows the control as it moves, and as what holds it moves.
    second->move(220, 60);
    EXPECT_EQ(inWindow(shownRings().front()), inWindow(second).adjusted(-3, -3, 3, 3));
    first->setFocus(Qt::BacktabFocusReason);
    box->move(40, 100);
    ASSERT_EQ(shownRings().size(), 1u);
    EXPECT_EQ(inWindow(shownRings().front()), inWindow(first).adjusted(-3, -3, 3, 3));

    // A click's focus shows none; the window coming back shows it as it was.
    QTest::mouseClick(second, Qt::LeftButton);
    ASSERT_TRUE(second->hasFocus());
    EXPECT_TRUE(shownRings().empty());
    first->setFocus(Qt::TabFocusReason);
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_TRUE(shownRings().empty());
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(shownRings().size(), 1u);

    // A screen reader meets the buttons, never a ring.
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
    ASSERT_NE(root, nullptr);
    for (int i = 0; i < root->childCount(); ++i) {
        EXPECT_EQ(qobject_cast<QFocusFrame*>(root->child(i)->object()), nullptr) << i;
    }

    // The ring goes with its control.
    QPointer<QWidget> ring = shownRings().front();
    delete first;
    first = nullptr;
    EXPECT_TRUE(ring.isNull());
}

TEST_F(TavrixKeyboardFocusTest, EnterAndReturnPressOnceWithoutModifiers) {
    int clicks = 0;
    QObject::connect(second, &QPushButton::clicked, [&clicks] { ++clicks; });
    second->setFocus(Qt::TabFocusReason);
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool autoRepeat;
        int clicks;
    } keys[] = {{Qt::Key_Return, Qt::NoModifier, false, 1},
                {Qt::Key_Enter, Qt::KeypadModifier, false, 2},
                {Qt::Key_Return, Qt::NoModifier, true, 2},     // a held key pressed once already
                {Qt::Key_Return, Qt::ControlModifier, false, 2},
                {Qt::Key_Space, Qt::NoModifier, false, 3}};
    for (const auto& k : keys) {
        SCOPED_TRACE(std::to_string(static_cast<int>(k.key)));
        QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers, QString(), k.autoRepeat);
        QApplication::sendEvent(second, &press);
        QKeyEvent release(QEvent::KeyRelease, k.key, k.modifiers, QString(), k.autoRepeat);
        QApplication::sendEvent(second, &release);
        EXPECT_EQ(clicks, k.clicks);
    }
    second->setEnabled(false);
    QTest::keyClick(second, Qt::Key_Return);
    EXPECT_EQ(clicks, 3);
}

}  // namespace
}  // namespace tavrix
