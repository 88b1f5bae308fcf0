#pragma once

// The mouse wheel over the controls of a scrolling page: an unfocused control leaves the wheel to
// the page, a focused one takes it.
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>
#include <QtTest/qtestspontaneevent.h>

#include <functional>
#include <string>
#include <vector>

namespace tavrix::testing {

// One notch of the wheel over the middle of `control`, delivered as QTest delivers the mouse: a
// spontaneous event through the application, which hands an ignored one on to the parents (a sent
// one stops at the control).
inline void wheelOver(QWidget* control, int angleDelta) {
    const QPointF at = QRectF(control->rect()).center();
    QWheelEvent event(at, control->mapToGlobal(at), QPoint(), QPoint(0, angleDelta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(control, &event);
    spinEventLoop();
}

struct WheelCase {
    const char* name;
    QWidget* control;
    // What the control drives, as text: its value and what reached the store and the engine.
    std::function<std::string()> state;
};

// Each control, without focus, changes nothing under a notch up or down, and the page scrolls.
inline void expectUnfocusedControlsScrollThePage(QScrollArea* scroll, const std::vector<WheelCase>& cases) {
    ASSERT_NE(scroll, nullptr);
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the page has no room to scroll";
    for (const WheelCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.control, nullptr);
        ASSERT_FALSE(c.control->hasFocus());
        for (const int delta : {120, -120}) {
            SCOPED_TRACE(delta);
            // From the end the notch scrolls away from: a notch down scrolls towards the maximum.
            bar->setValue(delta < 0 ? bar->minimum() : bar->maximum());
            const int before = bar->value();
            const std::string state = c.state();
            wheelOver(c.control, delta);
            EXPECT_EQ(c.state(), state);
            EXPECT_NE(bar->value(), before);
        }
    }
}

}  // namespace tavrix::testing
