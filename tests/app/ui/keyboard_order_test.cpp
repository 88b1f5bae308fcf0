// Every page as a keyboard reaches it: Tab, from no focus, comes first to a control a screen reader
// names (not to a scrolling frame it reads as nothing), goes on through named controls only and
// comes round; and a Live sheet opened by Return puts the focus on its first named control.
#include "ui/composition/players_app_fixture.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QTest>

#include <algorithm>
#include <string>
#include <vector>

namespace tavrix {
namespace {

constexpr int kKeyboardOrderMostStops = 400;

QString keyboardOrderName(QWidget* widget) {
    QAccessibleInterface* read = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    return read ? read->text(QAccessible::Name).trimmed() : QString();
}

std::string keyboardOrderWho(QWidget* widget) {
    if (!widget) return "nothing";
    return "\"" + keyboardOrderName(widget).toStdString() + "\" (" + widget->metaObject()->className() + " " +
           widget->objectName().toStdString() + ")";
}

QWidget* keyboardOrderChild(QWidget* top, const char* objectName) {
    auto* found = top->findChild<QWidget*>(QString::fromLatin1(objectName));
    EXPECT_NE(found, nullptr) << objectName;
    return found;
}

// What Tab reaches on one page: its stops from the first one in the page round to it again, and
// what went wrong on the way.
struct KeyboardOrderWalk {
    std::vector<QWidget*> stops;
    std::string fault;
};

class KeyboardOrderTest : public PlayersAppFixture {
protected:
    void SetUp() override {
        PlayersAppFixture::SetUp();
        app->resize(kTavrixMinimumWidth, kTavrixMinimumHeight);
        app->show();
        app->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(app.get(), 120000));
    }

    const Page& pageNamed(const std::vector<Page>& pages, const std::string& name) {
        const auto found = std::find_if(pages.begin(), pages.end(), [&name](const Page& page) { return page.name == name; });
        EXPECT_NE(found, pages.end()) << name;
        return found != pages.end() ? *found : pages.front();
    }

    // From no focus, Tab on the window until the focus is in the shell's top page, then on the
    // focused control round the page (the bottom bar's entries between are passed by).
    KeyboardOrderWalk walkTopPage() {
        KeyboardOrderWalk walk;
        QWidget* page = app->shell().topPage();
        if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
        QWidget* first = nullptr;
        for (int i = 0; i < 20 && !first; ++i) {
            QWidget* at = QApplication::focusWidget();
            QTest::keyClick(at ? at : app.get(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            if (focus && page->isAncestorOf(focus)) first = focus;
        }
        if (!first) {
            walk.fault = "Tab never reaches the page";
            return walk;
        }
        walk.stops.push_back(first);
        for (int i = 0; i < kKeyboardOrderMostStops; ++i) {
            QWidget* at = QApplication::focusWidget();
            QTest::keyClick(at, Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            if (focus == at) {
                walk.fault = "Tab stays on " + keyboardOrderWho(at);
                return walk;
            }
            if (focus == first) return walk;
            if (focus && page->isAncestorOf(focus)) walk.stops.push_back(focus);
        }
        walk.fault = "Tab does not come round";
        return walk;
    }
};

TEST_F(KeyboardOrderTest, EveryPageIsTabbedThroughNamedControlsFromTheFirstStop) {
    fillSongs();
    const std::vector<Page> pages = playersPages();
    for (const Page& page : pages) {
        SCOPED_TRACE(page.name);
        openPlayersPage(page);
        if (HasFatalFailure()) return;
        const KeyboardOrderWalk walk = walkTopPage();
        EXPECT_EQ(walk.fault, "") << page.name;
        if (!walk.stops.empty()) {
            EXPECT_FALSE(keyboardOrderName(walk.stops.front()).isEmpty())
                << page.name << ": the first stop has no name: " << keyboardOrderWho(walk.stops.front());
        }
        for (QWidget* stop : walk.stops) {
            EXPECT_FALSE(keyboardOrderName(stop).isEmpty()) << page.name << ": a stop with no name: " << keyboardOrderWho(stop);
        }
        while (app->shell().pop()) settle();
    }
}

// Return on a Live control opens its sheet with the focus on the sheet's first named control. The
// MIDI help holds no control: nothing in it takes the focus.
TEST_F(KeyboardOrderTest, ASheetOpenedByReturnFocusesItsFirstNamedControl) {
    struct Opener {
        const char* objectName;
        bool hasControls;
    };
    const Opener openers[] = {{"liveWahSwitch", true},    {"liveGuitarChip", true}, {"liveRack80Switch", true},
                              {"livePhaserSwitch", true}, {"liveMidiButton", false}, {"liveFactoryButton", true}};
    app->router().go(QStringLiteral("/live"));
    settle();
    for (const Opener& opener : openers) {
        SCOPED_TRACE(opener.objectName);
        // A closed sheet leaves no window active here, where no window manager hands it back.
        app->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(app.get(), 120000));
        QWidget* control = keyboardOrderChild(app->shell().topPage(), opener.objectName);
        ASSERT_NE(control, nullptr);
        control->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), control);
        QTest::keyClick(control, Qt::Key_Return);
        settle();
        QDialog* sheet = openSheet();
        ASSERT_NE(sheet, nullptr) << "Return opened no sheet";
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet, 120000));
        QWidget* focus = QApplication::focusWidget();
        if (opener.hasControls) {
            ASSERT_NE(focus, nullptr);
            EXPECT_TRUE(sheet->isAncestorOf(focus)) << keyboardOrderWho(focus);
            EXPECT_FALSE(keyboardOrderName(focus).isEmpty()) << "focus on " << keyboardOrderWho(focus);
        } else {
            EXPECT_TRUE(!focus || focus == sheet) << "focus on " << keyboardOrderWho(focus);
        }
        closeSheets();
    }
}

}  // namespace
}  // namespace tavrix
