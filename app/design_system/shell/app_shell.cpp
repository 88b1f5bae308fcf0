/*
 * Shows the router's current page above a navigation bar and keeps a stack of pushed pages over
 * it. A route change arrives through pageChanged, closes the pushed pages, puts the new page into
 * the stacked layout and checks the button that fits the router's location. push records the focus
 * on the page it covers, and pop uncovers that page, restores the focus and then hands the answer
 * to the opener.
 */
#include "design_system/shell/app_shell.h"

#include "core/router/app_router.h"
#include "design_system/tavrix_accessible_actions.h"
#include "design_system/tavrix_keyboard_everywhere.h"
#include "design_system/tavrix_theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavrix {

int shellSelectedIndex(const QString& matchedLocation) {
    for (size_t i = 0; i < kShellEntries.size(); ++i) {
        if (matchedLocation == QLatin1String(kShellEntries[i].route)) return static_cast<int>(i);
    }
    return 0;
}

AppShell::AppShell(AppRouter& router, QWidget* parent) : QWidget(parent), router_(router) {
    setObjectName(QStringLiteral("tavrixPage"));
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* content = new QWidget(this);
    stack_ = new QStackedLayout(content);
    stack_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content, 1);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("tavrixNavigationBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(80);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 6, 8, 6);
    const QColor iconColor = TavrixTheme::dark().palette().onSurface;
    for (size_t i = 0; i < kShellEntries.size(); ++i) {
        auto* button = new QToolButton(bar);
        button->setProperty("navEntry", true);
        button->setObjectName(QStringLiteral("navEntry%1").arg(i));
        button->setText(QString::fromUtf8(kShellEntries[i].label));
        button->setIcon(tavrixIcon(kShellEntries[i].icon, iconColor));
        button->setIconSize(QSize(24, 24));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        const QString route = QString::fromLatin1(kShellEntries[i].route);
        connect(button, &QToolButton::clicked, this, [this, route] {
            router_.go(route);
            updateSelection();  // a tap on the current entry must not uncheck it
        });
        barLayout->addWidget(button, 1, Qt::AlignCenter);
        buttons_[i] = button;
    }
    // A screen reader hears which page is open, and its press changes the page as a tap does.
    tavrixReadAsPageTabs(bar);
    layout->addWidget(bar);

    connect(&router_, &AppRouter::pageChanged, this, &AppShell::showPage);
    // The signal reports only later changes, so a page the router already has is shown by hand.
    if (router_.currentPage()) showPage(router_.currentPage());
    updateSelection();
}

AppShell::~AppShell() {
    // Openers hear of pages that go with the shell only while the shell still exists.
    for (auto& p : pushed_) p.answered = {};
}

AppShell* AppShell::of(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* shell = qobject_cast<AppShell*>(w)) return shell;
    }
    return nullptr;
}

void AppShell::showPage(QWidget* page) {
    // A new route closes what was pushed over the old one.
    if (page_ != page) popAll();
    // This only takes the old routed page out of the layout; it is not deleted here. A page that
    // is already gone reads as null and is skipped.
    if (page_ && page_ != page) stack_->removeWidget(page_);
    page_ = page;
    if (page) {
        stack_->insertWidget(0, page);
        stack_->setCurrentWidget(page);
    }
    updateSelection();
}

void AppShell::push(QWidget* page, Answered answered) {
    if (!page) return;
    // Hiding the page below moves the focus off it; it goes back there when this page pops.
    QWidget* under = topPage();
    QWidget* focus = window()->focusWidget();
    // The control that opened the page, when the keyboard can come back to it: a screen reader's
    // press moves no focus.
    QAbstractButton* opener = tavrixLastPressedButton();
    if (opener && under && under->isAncestorOf(opener) && opener->isVisible() && (opener->focusPolicy() & Qt::TabFocus))
        focus = opener;
    // Focus outside the covered page, such as on the navigation bar, is not recorded.
    if (!under || !under->isAncestorOf(focus)) focus = nullptr;
    // The content widget becomes the page's parent, and pop later deletes the page.
    page->setParent(stack_->parentWidget());
    stack_->addWidget(page);
    stack_->setCurrentWidget(page);
    pushed_.push_back(Pushed{page, std::move(answered), focus});
}

QWidget* AppShell::topPage() const {
    if (!pushed_.empty()) return pushed_.back().page;
    return page_;
}

// Only the top page can be popped: null means whichever is on top, and naming a page further down
// returns false and changes nothing.
bool AppShell::pop(QWidget* page, const std::any& answer) {
    if (pushed_.empty() || (page && pushed_.back().page != page)) return false;
    // Taken off the stack before the answer is given, so an opener that pushes or pops from its
    // callback finds the stack already up to date.
    Pushed top = std::move(pushed_.back());
    pushed_.pop_back();
    if (top.page) {
        stack_->removeWidget(top.page);
        top.page->hide();
        // Deletion waits for the event loop because pop may run inside a click of a button on this
        // very page, which must outlive its own signal.
        top.page->deleteLater();
    }
    if (QWidget* under = topPage()) {
        stack_->setCurrentWidget(under);
        // The covered page has to be current again before this, since a control on a hidden page
        // is not visible. A control deleted meanwhile reads as null.
        if (top.focusUnder && top.focusUnder->isVisible()) top.focusUnder->setFocus(Qt::OtherFocusReason);
    }
    if (top.answered) top.answered(answer);
    return true;
}

// Finds the arrow by object name and clicks it, so whatever the page connected to it runs. True
// means that the arrow was pressed, not that a page was popped.
bool AppShell::goBack() {
    QWidget* top = topPage();
    if (!top) return false;
    auto* back = top->findChild<QAbstractButton*>(QStringLiteral("tavrixBackArrow"));
    if (!back || !back->isVisible() || !back->isEnabled()) return false;
    back->click();
    return true;
}

// Closes the newest page first, and each opener gets an empty answer.
void AppShell::popAll() {
    while (!pushed_.empty()) pop(nullptr, {});
}

void AppShell::updateSelection() {
    selected_ = shellSelectedIndex(router_.matchedLocation());
    // A click toggles a checkable button by itself, so every button is set here: "/profile" checks
    // index 2 and unchecks the others. setChecked does not emit clicked, so this starts no
    // navigation.
    for (size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setChecked(static_cast<int>(i) == selected_);
}

}  // namespace tavrix
