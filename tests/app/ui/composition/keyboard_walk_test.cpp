// Every page of the app from the keyboard alone, as a player without a mouse reaches it: Tab walks
// the page's controls in reading order, each named and ringed, none left out; Shift+Tab walks them
// back; Return presses what a click presses; Escape leaves a pushed page as its "Voltar" does and
// the keyboard lands on the control that opened it.
#include "ui/composition/players_app_fixture.h"

#include "features/tone_library/presentation/tone_library_list.h"

#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAccessible>
#include <QApplication>
#include <QFocusFrame>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <string>
#include <vector>

namespace tavrix {
namespace {

std::string keyboardWalkWho(QWidget* w) {
    if (!w) return "(no focus)";
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(w);
    return "\"" + (read ? read->text(QAccessible::Name).toStdString() : std::string()) + "\" (" +
           w->metaObject()->className() + (w->objectName().isEmpty() ? "" : " " + w->objectName().toStdString()) + ")";
}

bool keyboardWalkIsTextField(const QWidget* w) {
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w);
}

// Where `w` lies on its page as laid out, whatever its scroll areas show: reading order does not
// change as Tab scrolls them.
QRect keyboardWalkLaidOut(QWidget* page, QWidget* w) {
    QPoint at;
    for (QWidget* x = w; x && x != page; x = x->parentWidget()) {
        QWidget* viewport = x->parentWidget();
        auto* area = viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
        if (!area || area->widget() != x) at += x->pos();  // a scroll area's content: its offset is the scroll
    }
    return QRect(at, w->size());
}

// Where `w` reads beside `other`: a scroll area that holds `w` and not `other` reads as one block.
QRect keyboardWalkReadAt(QWidget* page, QWidget* w, QWidget* other) {
    QWidget* block = w;
    for (QWidget* p = w->parentWidget(); p && p != page; p = p->parentWidget()) {
        if (qobject_cast<QScrollArea*>(p) && !p->isAncestorOf(other)) block = p;
    }
    return keyboardWalkLaidOut(page, block);
}

// A control a player presses or sets, shown on `page`, that no control around it stands for (a row
// that takes the keys of its own buttons, the Live page that takes its cards').
bool keyboardWalkWantsTheKeyboard(QWidget* page, QWidget* w) {
    if (!w->isVisibleTo(page) || !w->isEnabled()) return false;
    const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                         (qobject_cast<QAbstractSlider*>(w) && !qobject_cast<QScrollBar*>(w)) ||
                         keyboardWalkIsTextField(w);
    if (!control) return false;
    for (QWidget* p = w->parentWidget(); p && p != page->parentWidget(); p = p->parentWidget()) {
        if (qobject_cast<QTabBar*>(p) || qobject_cast<QAbstractItemView*>(p) || qobject_cast<QComboBox*>(p)) return false;
        if ((p->focusPolicy() & Qt::TabFocus) && !qobject_cast<QScrollArea*>(p)) return false;
        if (qobject_cast<QLineEdit*>(p)) return false;
    }
    return true;
}

class KeyboardWalkTest : public PlayersAppFixture {
protected:
    void SetUp() override {
        PlayersAppFixture::SetUp();
        fillSongs();
        app->resize(kTavrixMinimumWidth, kTavrixMinimumHeight);
        app->show();
        app->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(app.get()));
    }

    // Presses Tab (Shift+Tab when `back`) where the keyboard is.
    QWidget* step(bool back) {
        QWidget* at = QApplication::focusWidget() ? QApplication::focusWidget() : app.get();
        if (back) QTest::keyClick(at, Qt::Key_Backtab, Qt::ShiftModifier);
        else QTest::keyClick(at, Qt::Key_Tab);
        return QApplication::focusWidget();
    }

    // The page's Tab stops in Tab's order, entered from the bottom bar's last entry.
    std::vector<QWidget*> pageStops(QWidget* page) {
        app->shell().entryButton(3)->setFocus(Qt::TabFocusReason);
        std::vector<QWidget*> stops;
        for (int i = 0; i < 300; ++i) {
            QWidget* focus = step(false);
            if (!focus || !page->isAncestorOf(focus)) break;
            if (std::find(stops.begin(), stops.end(), focus) != stops.end()) break;
            stops.push_back(focus);
        }
        return stops;
    }

    // Whether the ring shows just around `w`.
    bool ringed(QWidget* w) {
        for (auto* ring : app->findChildren<QFocusFrame*>(QStringLiteral("tavrixFocusRing"))) {
            if (!ring->isVisible()) continue;
            const QRect around(ring->mapTo(app.get(), QPoint(0, 0)), ring->size());
            const QRect control(w->mapTo(app.get(), QPoint(0, 0)), w->size());
            if (around.contains(control) && around.width() - control.width() <= 8) return true;
        }
        return false;
    }
};

TEST_F(KeyboardWalkTest, TabWalksEveryPageInReadingOrderNamedAndRinged) {
    for (const Page& page : playersPages()) {
        SCOPED_TRACE(page.name);
        openPlayersPage(page);
        if (HasFatalFailure()) return;
        QWidget* top = app->shell().topPage();
        const std::vector<QWidget*> stops = pageStops(top);
        std::vector<std::string> faults;
        if (stops.empty()) faults.push_back("no Tab stop on the page");
        for (size_t i = 0; i < stops.size(); ++i) {
            QWidget* stop = stops[i];
            step(false);
            step(true);  // back on it by Shift+Tab: the ring shows for either
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(stop);
            const bool named = read && !read->text(QAccessible::Name).trimmed().isEmpty();
            if (!named) faults.push_back((i == 0 ? "first stop unnamed: " : "stop unnamed: ") + keyboardWalkWho(stop));
                if (QApplication::focusWidget() == stop && !keyboardWalkIsTextField(stop) && !ringed(stop))
                faults.push_back("no ring: " + keyboardWalkWho(stop));
        }
        // Reading order: down the page, or on to a column at the right.
        for (size_t i = 1; i < stops.size(); ++i) {
            const QRect a = keyboardWalkReadAt(top, stops[i - 1], stops[i]);
            const QRect b = keyboardWalkReadAt(top, stops[i], stops[i - 1]);
            if (b.top() < a.top() - 8 && b.left() < a.right() - 8)
                faults.push_back("out of reading order: " + keyboardWalkWho(stops[i]) + " after " + keyboardWalkWho(stops[i - 1]));
        }
        // Every control shown is reached.
        for (QWidget* w : top->findChildren<QWidget*>()) {
            if (keyboardWalkWantsTheKeyboard(top, w) && std::find(stops.begin(), stops.end(), w) == stops.end())
                faults.push_back("not reached by Tab: " + keyboardWalkWho(w));
        }
        // Shift+Tab from the bottom bar's first entry walks the same stops back.
        app->shell().entryButton(0)->setFocus(Qt::TabFocusReason);
        std::vector<QWidget*> back;
        for (size_t i = 0; i < stops.size(); ++i) back.push_back(step(true));
        if (!std::equal(back.begin(), back.end(), stops.rbegin(), stops.rend())) faults.push_back("Shift+Tab does not walk back the same way");
        for (const auto& fault : faults) ADD_FAILURE() << page.name << ": " << fault;
        while (app->shell().pop()) settle();
    }
}

// The ways a player leaves a pushed page: Escape, Return on its "Voltar", and a screen reader's
// press of "Voltar".
enum class KeyboardWalkLeave { escape, returnOnBack, pressOnBack };

// Each page pushed by a button: Return on the button opens it as a click does, and each way out
// leaves it with the keyboard on that button again, its ring shown; opened by a screen reader's
// press as well.
TEST_F(KeyboardWalkTest, ReturnOpensEachPushedPageAndEveryWayOutGivesTheKeyboardBackToItsOpener) {
    for (const Page& page : playersPages()) {
        // The page the last button pressed pushed, whatever is done on it after.
        auto last = std::find_if(page.steps.rbegin(), page.steps.rend(), [](const Step& s) { return s.pushes; });
        if (last == page.steps.rend() || !last->tap) continue;
        SCOPED_TRACE(page.name);
        Page before = page;
        before.steps.erase(before.steps.begin() + (page.steps.rend() - last - 1), before.steps.end());
        const char* openerName = last->tap;
        for (const bool pressed : {false, true})
        for (KeyboardWalkLeave leave : {KeyboardWalkLeave::escape, KeyboardWalkLeave::returnOnBack, KeyboardWalkLeave::pressOnBack}) {
            SCOPED_TRACE(std::string(pressed ? "opened by a screen reader's press, " : "opened by Return, ") +
                         std::to_string(static_cast<int>(leave)));
            openPlayersPage(before);
            if (HasFatalFailure()) return;
            const int pushed = app->shell().pushedCount();
            auto* opener = app->shell().topPage()->findChild<QAbstractButton*>(QString::fromUtf8(openerName));
            ASSERT_NE(opener, nullptr);
            ASSERT_TRUE(opener->focusPolicy() & Qt::TabFocus) << "the keyboard cannot reach the opener";
            // The opener may be made anew when its page hears the answer: the same control again.
            const std::string openerWho = keyboardWalkWho(opener);
            if (pressed) {
                // A press moves no keyboard: it stays on what had it, out of the way.
                app->shell().entryButton(0)->setFocus(Qt::TabFocusReason);
                QAccessible::queryAccessibleInterface(opener)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            } else {
                opener->setFocus(Qt::TabFocusReason);
                QTest::keyClick(opener, Qt::Key_Return);
            }
            settleUntil([&] { return app->shell().pushedCount() == pushed + 1; });
            ASSERT_EQ(app->shell().pushedCount(), pushed + 1) << "the page did not open";
            QWidget* top = app->shell().topPage();
            auto* back = top->findChild<QAbstractButton*>(QStringLiteral("tavrixBackArrow"));
            ASSERT_NE(back, nullptr);
            switch (leave) {
                case KeyboardWalkLeave::escape:
                    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : app.get(), Qt::Key_Escape);
                    break;
                case KeyboardWalkLeave::returnOnBack:
                    back->setFocus(Qt::TabFocusReason);
                    QTest::keyClick(back, Qt::Key_Return);
                    break;
                case KeyboardWalkLeave::pressOnBack: {
                    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(back);
                    ASSERT_TRUE(read && read->actionInterface());
                    read->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
                    break;
                }
            }
            settleUntil([&] { return app->shell().pushedCount() == pushed; });
            settle();
            ASSERT_EQ(app->shell().pushedCount(), pushed) << "the page stayed";
            QWidget* focus = QApplication::focusWidget();
            EXPECT_EQ(keyboardWalkWho(focus), openerWho);
            if (focus) {
                EXPECT_TRUE(ringed(focus)) << openerWho;
            }
            while (app->shell().pop()) settle();
        }
    }
}

// The controls a player found Return did nothing on: each does what a click does, and what it
// opened gives the keyboard back to it when it closes by Escape.
TEST_F(KeyboardWalkTest, ReturnPressesWhatAClickPressesAndEscapeClosesWhatItOpened) {
    const auto pageNamed = [this](const char* name) {
        for (const Page& page : playersPages()) {
            if (std::string(page.name) == name) return page;
        }
        ADD_FAILURE() << "no page " << name;
        return playersPages().front();
    };
    const auto named = [this](const QString& prefix) -> QAbstractButton* {
        for (auto* button : app->shell().topPage()->findChildren<QAbstractButton*>()) {
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(button);
            if (button->isVisible() && read && read->text(QAccessible::Name).startsWith(prefix)) return button;
        }
        return nullptr;
    };
    // Ajustes: the library and the Stage Desk open as pages.
    for (const char* name : {"BIBLIOTECA DE TIMBRES", "TAVRIX STAGE DESK"}) {
        SCOPED_TRACE(name);
        openPlayersPage(pageNamed("settings"));
        if (HasFatalFailure()) return;
        QAbstractButton* button = named(QString::fromUtf8(name));
        ASSERT_NE(button, nullptr);
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Return);
        settle();
        ASSERT_EQ(app->shell().pushedCount(), 1);
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : app.get(), Qt::Key_Escape);
        settleUntil([this] { return app->shell().pushedCount() == 0; });
        EXPECT_EQ(app->shell().pushedCount(), 0);
        EXPECT_EQ(QApplication::focusWidget(), button);
    }

    // The tone library: Return on the list opens its current row, as a click on it does.
    openPlayersPage(pageNamed("tone_library"));
    if (HasFatalFailure()) return;
    auto* library = qobject_cast<ToneLibraryScreen*>(app->shell().topPage());
    ASSERT_NE(library, nullptr);
    QListView* list = library->view()->list();
    list->setFocus(Qt::TabFocusReason);
    const auto* items = static_cast<const ToneItemListModel*>(list->model());
    list->setCurrentIndex(items->index(1));
    QTest::keyClick(list, Qt::Key_Return);
    settle();
    ASSERT_TRUE(library->controller()->selectedId().has_value()) << "Return opened no row";
    EXPECT_EQ(*library->controller()->selectedId(), items->item(1).id);
    while (app->shell().pop()) settle();

    // The shows page: the date's calendar opens and Escape closes it back onto its button; the
    // show is created with the name typed.
    openPlayersPage(pageNamed("song_shows"));
    if (HasFatalFailure()) return;
    QWidget* page = app->shell().topPage();
    auto* date = page->findChild<QAbstractButton*>(QStringLiteral("songShowDateButton"));
    ASSERT_NE(date, nullptr);
    QString calendar;
    QTimer::singleShot(0, app.get(), [this, &calendar] {
        QDialog* sheet = openSheet();
        if (!sheet) return;
        calendar = sheet->accessibleName();
        QTest::keyClick(sheet->focusWidget() ? sheet->focusWidget() : sheet, Qt::Key_Escape);
        if (sheet->isVisible()) sheet->reject();  // the test goes on either way
    });
    date->setFocus(Qt::TabFocusReason);
    QTest::keyClick(date, Qt::Key_Return);
    settle();
    EXPECT_EQ(calendar, QStringLiteral("Data do show"));
    EXPECT_EQ(openSheet(), nullptr);
    app->activateWindow();  // as the window manager hands the window back
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.get()));
    EXPECT_EQ(QApplication::focusWidget(), date);

    auto* field = page->findChild<QLineEdit*>(QStringLiteral("songShowNameField"));
    auto* create = page->findChild<QAbstractButton*>(QStringLiteral("songCreateShow"));
    ASSERT_TRUE(field && create);
    field->setText(QStringLiteral("Banda Alpha"));
    const int pushed = app->shell().pushedCount();
    create->setFocus(Qt::TabFocusReason);
    QTest::keyClick(create, Qt::Key_Return);
    // The new show is the one the songs page plays, back under it.
    settleUntil([&] { return app->shell().pushedCount() == pushed - 1; });
    ASSERT_EQ(app->shell().pushedCount(), pushed - 1) << "no show made by Return";
    auto* chip = app->shell().topPage()->findChild<QAbstractButton*>(QStringLiteral("songShowChip"));
    ASSERT_NE(chip, nullptr);
    settleUntil([chip] { return chip->text().contains(QStringLiteral("Banda Alpha")); });
    EXPECT_TRUE(chip->text().contains(QStringLiteral("Banda Alpha"))) << chip->text().toStdString();
    while (app->shell().pop()) settle();
}

// Escape on the tone library's import panels closes the panel as its own button does, and the
// page stays, the keyboard on something shown (where it was before the panel: the cover's tests).
TEST_F(KeyboardWalkTest, EscapeClosesTheImportPanelNotItsPage) {
    for (const Page& page : playersPages()) {
        const std::string name = page.name;
        if (name != "tone_library_import" && name != "tone_library_import_done") continue;
        SCOPED_TRACE(name);
        openPlayersPage(page);
        if (HasFatalFailure()) return;
        auto* library = qobject_cast<ToneLibraryScreen*>(app->shell().topPage());
        ASSERT_NE(library, nullptr);
        ASSERT_TRUE(library->controller()->importSession().has_value());
        QWidget* inPanel = nullptr;
        for (auto* button : library->findChildren<QAbstractButton*>()) {
            const QString text = button->text();
            if (button->isVisible() && (text == QStringLiteral("Cancelar") || text == QStringLiteral("Concluir"))) inPanel = button;
        }
        ASSERT_NE(inPanel, nullptr);
        inPanel->setFocus(Qt::TabFocusReason);
        QTest::keyClick(inPanel, Qt::Key_Escape);
        settle();
        EXPECT_FALSE(library->controller()->importSession().has_value()) << "the panel stayed";
        EXPECT_EQ(app->shell().topPage(), library) << "the page went";
        QWidget* focus = QApplication::focusWidget();
        EXPECT_TRUE(focus && focus->isVisible()) << keyboardWalkWho(focus);
        while (app->shell().pop()) settle();
    }
}

}  // namespace
}  // namespace tavrix
