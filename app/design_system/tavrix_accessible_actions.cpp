#include "design_system/tavrix_accessible_actions.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QKeySequence>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <mutex>

namespace tavrix {

namespace {

// Marks a bar read as a list of page tabs, and each of its buttons, read as a page tab.
constexpr char kPageTabListProperty[] = "tavrixAccessiblePageTabList";
constexpr char kPageTabProperty[] = "tavrixAccessiblePageTab";

// A button as the toolkit reads it (role, name, states), except that every action it offers is a
// tap. The tap is queued, as the toolkit's own press is, so that a sheet or a menu that runs an event
// loop of its own never holds the screen reader's call. Every button is read so, checkable or not:
// the toolkit makes a button's interface as soon as its text is set, before a page makes it
// checkable or gives it a menu, and keeps it.
class TavrixActionButton : public QAccessibleWidget {
public:
    explicit TavrixActionButton(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::Button) {
        addControllingSignal(QStringLiteral("clicked()"));
    }

    QAccessible::Role role() const override {
        if (pageTab()) return QAccessible::PageTab;
        if (auto* tool = qobject_cast<QToolButton*>(button())) {
            if (!menu()) return tool->isCheckable() ? QAccessible::CheckBox : QAccessible::Button;
            return tool->popupMode() == QToolButton::DelayedPopup ? QAccessible::ButtonDropDown : QAccessible::ButtonMenu;
        }
        if (menu()) return QAccessible::ButtonMenu;
        if (button()->isCheckable()) return button()->autoExclusive() ? QAccessible::RadioButton : QAccessible::CheckBox;
        return QAccessible::Button;
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        const QAbstractButton* b = button();
        if (pageTab()) {
            state.selectable = true;
            state.selected = b->isChecked();
        } else {
            state.checkable = b->isCheckable();
            state.checked = b->isChecked();
            if (auto* box = qobject_cast<const QCheckBox*>(b); box && !b->isChecked())
                state.checkStateMixed = box->checkState() == Qt::PartiallyChecked;
        }
        state.pressed = b->isDown();
        if (auto* push = qobject_cast<const QPushButton*>(b)) state.defaultButton = push->isDefault();
        if (auto* tool = qobject_cast<const QToolButton*>(b)) state.hotTracked = tool->autoRaise();
        state.hasPopup = menu() != nullptr;
        return state;
    }

    QString text(QAccessible::Text t) const override {
        QString text;
        if (t == QAccessible::Name) {
            text = widget()->accessibleName();
            if (text.isEmpty())
                text = qobject_cast<QToolButton*>(button()) ? button()->text() : withoutMnemonic(button()->text());
        } else if (t == QAccessible::Accelerator) {
            auto* push = qobject_cast<QPushButton*>(button());
            text = push && push->isDefault() ? QKeySequence(Qt::Key_Enter).toString(QKeySequence::NativeText)
                                             : QKeySequence::mnemonic(button()->text()).toString(QKeySequence::NativeText);
        }
        return text.isEmpty() ? QAccessibleWidget::text(t) : text;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled()) {
            auto* tool = qobject_cast<QToolButton*>(button());
            if (menu()) names << showMenuAction();
            if (!menu() || (tool && tool->popupMode() != QToolButton::InstantPopup))
                names << (button()->isCheckable() && !pageTab() ? toggleAction() : pressAction());
        }
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        if (action != pressAction() && action != toggleAction() && action != showMenuAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        if (!actionNames().contains(action)) return;
        QAbstractButton* b = button();
        if (action != showMenuAction()) {
            QMetaObject::invokeMethod(b, &QAbstractButton::click, Qt::QueuedConnection);
        } else if (auto* tool = qobject_cast<QToolButton*>(b)) {
            QMetaObject::invokeMethod(tool, &QToolButton::showMenu, Qt::QueuedConnection);
        } else if (auto* push = qobject_cast<QPushButton*>(b)) {
            QMetaObject::invokeMethod(push, &QPushButton::showMenu, Qt::QueuedConnection);
        }
    }

    QStringList keyBindingsForAction(const QString& action) const override {
        const QKeySequence shortcut = button()->shortcut();
        if ((action == pressAction() || action == toggleAction()) && !shortcut.isEmpty())
            return {shortcut.toString(QKeySequence::NativeText)};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
    bool pageTab() const { return button()->property(kPageTabProperty).toBool(); }
    QMenu* menu() const {
        if (auto* push = qobject_cast<QPushButton*>(button())) return push->menu();
        if (auto* tool = qobject_cast<QToolButton*>(button())) return tool->menu();
        return nullptr;
    }
    // "&Save" read as "Save", "R&&B" as "R&B".
    static QString withoutMnemonic(const QString& text) {
        QString plain;
        plain.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i) == QLatin1Char('&') && ++i == text.size()) break;
            plain += text.at(i);
        }
        return plain;
    }
};

QAccessibleInterface* tavrixActionsFactory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    if (auto* button = qobject_cast<QAbstractButton*>(object)) return new TavrixActionButton(button);
    if (object->property(kPageTabListProperty).toBool())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::PageTabList);
    return nullptr;
}

// The toolkit keeps the interface it made first: one made before the widget was marked is dropped,
// so that the next read makes the marked one.
void forgetMadeInterface(QWidget* widget, QAccessible::Role role) {
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget);
    if (made && made->role() != role) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

}  // namespace

void installTavrixAccessibleActions() {
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(tavrixActionsFactory); });
}

void tavrixReadAsPageTabs(QWidget* bar) {
    if (!bar) return;
    installTavrixAccessibleActions();
    bar->setProperty(kPageTabListProperty, true);
    forgetMadeInterface(bar, QAccessible::PageTabList);
    for (QAbstractButton* tab : bar->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly)) {
        tab->setProperty(kPageTabProperty, true);
        forgetMadeInterface(tab, QAccessible::PageTab);
        // A screen reader hears the page change on the tab, which reads selected, not checked.
        QObject::connect(tab, &QAbstractButton::toggled, tab, [tab] {
            QAccessible::State changed;
            changed.selected = true;
            QAccessibleStateChangeEvent event(tab, changed);
            QAccessible::updateAccessibility(&event);
        });
    }
}

}  // namespace tavrix
