/*
 * Replaces the toolkit's accessibility interfaces for the application, menus and tab bars with
 * ones that work out what is on screen each time they are asked. A single factory hands out the
 * three containers. Menus and tab bars make the interface of an entry or tab when it is first
 * asked for, register it with the toolkit, keep its id and delete it by that id when they go.
 * Entries and tabs are not widgets, so they hold guarded pointers and test them before use. In
 * each container, child and indexOfChild must number the children alike.
 */
#include "design_system/tavrix_accessible_toolkit.h"

#include <QAccessible>
#include <QAction>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTabBar>
#include <QToolButton>
#include <QWindow>

#include <map>
#include <mutex>

namespace tavrix {

namespace {

// The application with its shown pop-up menus after its windows.
class TavrixAccessibleApplication : public QAccessibleApplication {
public:
    // Counted afresh on each call, so the number of children changes as menus open and close.
    int childCount() const override { return QAccessibleApplication::childCount() + static_cast<int>(menus().size()); }
    QAccessibleInterface* child(int index) const override {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows) return QAccessibleApplication::child(index);
        const QList<QMenu*> shown = menus();
        // Menus are numbered on from the windows: with two windows and one open menu, index 2 is
        // the menu and index 3 gives null.
        return index - windows < shown.size() ? QAccessible::queryAccessibleInterface(shown.at(index - windows)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const int window = QAccessibleApplication::indexOfChild(child);
        if (window >= 0 || !child) return window;
        // A child that is not a menu casts to null, which the list never holds, so it ends as -1.
        const int menu = static_cast<int>(menus().indexOf(qobject_cast<QMenu*>(child->object())));
        return menu >= 0 ? QAccessibleApplication::childCount() + menu : -1;
    }

private:
    // The order is that of topLevelWidgets, not the order of opening. An open submenu is a
    // top-level pop-up too, so it is listed beside the menu it came from.
    static QList<QMenu*> menus() {
        QList<QMenu*> shown;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* menu = qobject_cast<QMenu*>(window); menu && menu->isVisible()) shown << menu;
        }
        return shown;
    }
};

// One entry of a menu (an action of it, a separator too, as the toolkit counts them).
class TavrixAccessibleMenuItem : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TavrixAccessibleMenuItem(QMenu* menu, QAction* action) : menu_(menu), action_(action) {}

    // An action that is still alive but was taken out of the menu makes its entry invalid too;
    // TavrixAccessibleMenu::child relies on this to replace stale entries.
    bool isValid() const override { return menu_ && action_ && menu_->actions().contains(action_.data()); }
    // The menu's indexOfChild finds an entry's place through this action.
    QObject* object() const override { return action_; }
    QWindow* window() const override { return menu_ ? menu_->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return menu_ ? QAccessible::queryAccessibleInterface(menu_) : nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessible::Role role() const override {
        return action_ && action_->isSeparator() ? QAccessible::Separator : QAccessible::MenuItem;
    }
    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        if (t == QAccessible::Name) return QString(action_->text()).remove(QLatin1Char('&'));
        // QAction gives its own text, without the mnemonic mark, as tool tip when none was set. An
        // entry "&Copy" would so be described as "Copy" right after being named "Copy"; only a
        // tool tip that differs is passed on.
        if (t == QAccessible::Description) return action_->toolTip() == QString(action_->text()).remove(QLatin1Char('&')) ? QString() : action_->toolTip();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        // An empty rectangle stands for "not on screen", and state() builds on that.
        if (!isValid() || !menu_->isVisible() || !action_->isVisible()) return {};
        const QRect at = menu_->actionGeometry(action_);
        return at.isEmpty() ? QRect() : QRect(menu_->mapToGlobal(at.topLeft()), at.size());
    }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        // One test covers a closed menu, a hidden action and an entry with no area, so the state
        // cannot disagree with the rectangle.
        state.invisible = rect().isEmpty();
        state.offscreen = state.invisible;
        state.disabled = !action_->isEnabled();
        state.focusable = !action_->isSeparator();
        // Follows the menu's highlighted action, not widget focus, since an entry has no widget to
        // hold it.
        state.focused = menu_->activeAction() == action_ && menu_->isVisible();
        state.checkable = action_->isCheckable();
        state.checked = action_->isChecked();
        state.hasPopup = action_->menu() != nullptr;
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override {
        // The same conditions as in doAction, so an entry offers a press only when pressing would
        // do something.
        if (!isValid() || action_->isSeparator() || !action_->isEnabled()) return {};
        return {pressAction()};
    }
    void doAction(const QString& name) override {
        if (name != pressAction() || !isValid() || action_->isSeparator() || !action_->isEnabled()) return;
        // As a click on it: the menu closes, then the entry does its work.
        QPointer<QAction> action = action_;
        // Hiding the menu can run code that deletes the action, or the menu and this interface
        // with it. After this line only the local guarded pointer is used, no member. An entry
        // that opens a submenu leaves the menu up.
        if (!action_->menu()) menu_->hide();
        if (action) action->trigger();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QMenu> menu_;
    QPointer<QAction> action_;
};

// A menu: its entries, in the toolkit's order, so its focus events name the entry they mean.
class TavrixAccessibleMenu : public QAccessibleWidget {
public:
    explicit TavrixAccessibleMenu(QMenu* menu) : QAccessibleWidget(menu, QAccessible::PopupMenu) {}
    bool isValid() const override { return QAccessibleWidget::isValid() && menu(); }
    ~TavrixAccessibleMenu() override {
        // The toolkit's registry holds the entries, not this object, so they have to be deleted by
        // id here or they would outlive their menu.
        for (const auto& [action, id] : items_) QAccessible::deleteAccessibleInterface(id);
    }

    // A menu with no name of its own is named by its title, else by the button that opens it
    // ("Opções da música").
    QString text(QAccessible::Text t) const override {
        QString text = QAccessibleWidget::text(t);
        if (t != QAccessible::Name || !text.isEmpty()) return text;
        text = QString(menu()->title()).remove(QLatin1Char('&'));
        auto* opener = qobject_cast<QToolButton*>(menu()->parentWidget());
        // Being parented to a tool button is not enough: the button must also have this menu as
        // its own. The button's accessible name goes before its tool tip.
        if (text.isEmpty() && opener && opener->menu() == menu()) {
            text = !opener->accessibleName().isEmpty() ? opener->accessibleName() : opener->toolTip();
        }
        return text;
    }

    // Hidden actions count as well, so they keep their index and read invisible instead of
    // shifting the entries after them.
    int childCount() const override { return static_cast<int>(menu()->actions().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QAction*> actions = menu()->actions();
        if (index < 0 || index >= actions.size()) return nullptr;
        QAction* action = actions.at(index);
        if (const auto kept = items_.find(action); kept != items_.end()) {
            // The map is keyed by the action's address, which a new action may take over after the
            // old one is deleted. The old entry's guarded pointer is null by then, so it fails
            // isValid and is replaced below instead of speaking for the wrong action.
            if (QAccessibleInterface* item = QAccessible::accessibleInterface(kept->second); item && item->isValid()) return item;
            QAccessible::deleteAccessibleInterface(kept->second);
            items_.erase(kept);
        }
        auto* made = new TavrixAccessibleMenuItem(menu(), action);
        // Registering gives an id that stays fixed for the entry, so asking again for the same
        // index returns the same interface. An id whose interface is gone looks up as null, where
        // a kept pointer would dangle.
        items_[action] = QAccessible::registerAccessibleInterface(made);
        return made;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* item = dynamic_cast<const TavrixAccessibleMenuItem*>(child);
        // Matched by action, so an entry whose action was deleted or removed gives -1.
        return item ? static_cast<int>(menu()->actions().indexOf(qobject_cast<QAction*>(item->object()))) : -1;
    }
    QAccessibleInterface* focusChild() const override {
        // With nothing highlighted activeAction is null, which is not in the list, so the result
        // is null.
        const int at = static_cast<int>(menu()->actions().indexOf(menu()->activeAction()));
        return at >= 0 ? child(at) : nullptr;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // The point comes in screen coordinates, while actionAt expects the menu's own.
        QAction* under = menu()->isVisible() ? menu()->actionAt(menu()->mapFromGlobal(QPoint(x, y))) : nullptr;
        return under ? child(static_cast<int>(menu()->actions().indexOf(under))) : nullptr;
    }

private:
    // None while the menu is being destroyed: it is a plain widget by then.
    QMenu* menu() const { return qobject_cast<QMenu*>(widget()); }

    // Mutable because child() is const yet makes entries on demand.
    mutable std::map<const QAction*, QAccessible::Id> items_;
};

// One tab of a tab bar.
class TavrixAccessibleTab : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // Stands for a position in the bar, not for a certain page: after tabs are moved or removed it
    // reads whatever tab now sits at that index.
    TavrixAccessibleTab(QTabBar* bar, int index) : bar_(bar), index_(index) {}

    // Becomes invalid when the bar shrinks past the index, and valid again if the bar grows back.
    bool isValid() const override { return bar_ && index_ < bar_->count(); }
    // A tab is no QObject, so the bar has to recognise its tabs by interface type.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return bar_ ? bar_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return bar_ ? QAccessible::queryAccessibleInterface(bar_) : nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    int index() const { return index_; }

    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        if (t == QAccessible::Name) {
            // A name set for accessibility wins over the label; the label is used without its
            // mnemonic mark.
            const QString name = bar_->accessibleTabName(index_);
            return name.isEmpty() ? QString(bar_->tabText(index_)).remove(QLatin1Char('&')) : name;
        }
        if (t == QAccessible::Description) return bar_->tabToolTip(index_);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid() || !bar_->isVisible() || !bar_->isTabVisible(index_)) return {};
        // Cut to the bar, so a tab that is scrolled out has no place. In a bar 200 wide, a tab 60
        // wide starting at 180 keeps 20, and one starting at 220 gives an empty rectangle.
        const QRect shown = bar_->tabRect(index_).intersected(bar_->rect());
        return shown.isEmpty() ? QRect() : QRect(bar_->mapToGlobal(shown.topLeft()), shown.size());
    }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        // The empty rectangle covers a hidden bar, a hidden tab and one scrolled out of sight.
        state.invisible = rect().isEmpty();
        state.offscreen = state.invisible;
        state.disabled = !bar_->isEnabled() || !bar_->isTabEnabled(index_);
        state.selectable = true;
        state.selected = bar_->currentIndex() == index_;
        state.focusable = bar_->focusPolicy() != Qt::NoFocus;
        state.focused = state.selected && bar_->hasFocus();
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        // As a click on it: an enabled tab becomes the current one.
        if (name == pressAction() && isValid() && bar_->isEnabled() && bar_->isTabEnabled(index_)) bar_->setCurrentIndex(index_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QTabBar> bar_;
    int index_;
};

// A tab bar: its tabs, then its scroll buttons while they show.
class TavrixAccessibleTabBar : public QAccessibleWidget {
public:
    explicit TavrixAccessibleTabBar(QTabBar* bar) : QAccessibleWidget(bar, QAccessible::PageTabList) {}
    bool isValid() const override { return QAccessibleWidget::isValid() && bar(); }
    ~TavrixAccessibleTabBar() override {
        // As with menu entries, the registered tabs must be deleted by id, including those kept
        // for indices that the bar no longer has.
        for (const auto& [index, id] : tabs_) QAccessible::deleteAccessibleInterface(id);
    }

    QString text(QAccessible::Text t) const override {
        // A bar with no name takes the current tab's. An empty bar has current index -1, for which
        // child gives null, so the name stays empty.
        if (t != QAccessible::Name || !widget()->accessibleName().isEmpty()) return QAccessibleWidget::text(t);
        QAccessibleInterface* current = child(bar()->currentIndex());
        return current ? current->text(t) : QString();
    }
    int childCount() const override { return bar()->count() + static_cast<int>(scrollers().size()); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0) return nullptr;
        // Scroll buttons are numbered on from the tabs: with five tabs and two shown buttons,
        // index 5 is the first button and index 7 gives null. The buttons are widgets, so the
        // toolkit supplies their interfaces.
        if (index >= bar()->count()) {
            const QList<QToolButton*> buttons = scrollers();
            const int at = index - bar()->count();
            return at < buttons.size() ? QAccessible::queryAccessibleInterface(buttons.at(at)) : nullptr;
        }
        // No validity test is needed here, unlike in the menu: the index is below the count, which
        // is what makes a tab valid.
        if (const auto kept = tabs_.find(index); kept != tabs_.end()) return QAccessible::accessibleInterface(kept->second);
        auto* made = new TavrixAccessibleTab(bar(), index);
        tabs_[index] = QAccessible::registerAccessibleInterface(made);
        return made;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (const auto* tab = dynamic_cast<const TavrixAccessibleTab*>(child)) {
            // Two bars can both have a tab 0, so the parent is compared to keep another bar's tab
            // from passing as this one's.
            return tab->isValid() && tab->parent() == this ? tab->index() : -1;
        }
        const int at = child ? static_cast<int>(scrollers().indexOf(qobject_cast<QToolButton*>(child->object()))) : -1;
        return at >= 0 ? bar()->count() + at : -1;
    }
    QAccessibleInterface* focusChild() const override {
        // Null while the bar lacks the focus, which agrees with the tab's own focused state.
        return bar()->hasFocus() && bar()->currentIndex() >= 0 ? child(bar()->currentIndex()) : nullptr;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        if (!bar()->isVisible()) return nullptr;
        // A point with no tab under it gives -1, and so null.
        const int at = bar()->tabAt(bar()->mapFromGlobal(QPoint(x, y)));
        return at >= 0 ? child(at) : nullptr;
    }

private:
    // None while the bar is being destroyed: it is a plain widget by then.
    QTabBar* bar() const { return qobject_cast<QTabBar*>(widget()); }
    QList<QToolButton*> scrollers() const {
        QList<QToolButton*> shown;
        // QTabBar keeps its scroll buttons as direct QToolButton children. Another visible tool
        // button placed straight in the bar would be counted as well.
        for (QToolButton* button : bar()->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
            if (button->isVisible()) shown << button;
        }
        return shown;
    }

    // Keyed by index, so an interface is reused for whichever tab holds that place.
    mutable std::map<int, QAccessible::Id> tabs_;
};

QAccessibleInterface* tavrixToolkitAccessible(const QString& className, QObject* object) {
    if (!object) return nullptr;
    // The toolkit asks with the most derived class name first and then works up through the base
    // classes. Comparing with the application's own class name answers on the first turn, before
    // the toolkit falls back to its own interface.
    if (object == qApp && className == QLatin1String(qApp->metaObject()->className())) return new TavrixAccessibleApplication;
    // A subclass of QMenu gets here too, when the toolkit reaches its base class, unless some
    // factory answered for a more derived name.
    if (className == QLatin1String("QMenu")) {
        if (auto* menu = qobject_cast<QMenu*>(object)) return new TavrixAccessibleMenu(menu);
    }
    if (className == QLatin1String("QTabBar")) {
        if (auto* bar = qobject_cast<QTabBar*>(object)) return new TavrixAccessibleTabBar(bar);
    }
    return nullptr;
}

}  // namespace

void installTavrixToolkitReadings() {
    static std::once_flag once;
    // Later calls do nothing.
    std::call_once(once, [] {
        QAccessible::installFactory(tavrixToolkitAccessible);
        // The toolkit's reading of the application may have been made already, and is kept.
        if (qApp) {
            // Asked after the factory is installed, so an application not read before gets the new
            // interface straight away. Only the application is renewed like this: a menu or tab
            // bar that was read earlier keeps its interface, so install before any is read.
            QAccessibleInterface* made = QAccessible::queryAccessibleInterface(qApp);
            if (made && !dynamic_cast<TavrixAccessibleApplication*>(made)) {
                QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
            }
        }
    });
}

}  // namespace tavrix
