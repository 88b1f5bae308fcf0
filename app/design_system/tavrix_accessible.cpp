#include "design_system/tavrix_accessible.h"

#include "design_system/tavrix_accessible_toolkit.h"
#include "design_system/tavrix_control_styles.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <mutex>
#include <utility>

namespace tavrix {

namespace {

// Marks a widget whose accessible interface is ours, holding the role to read it with.
constexpr char kRoleProperty[] = "tavrixAccessibleRole";
// Marks a child that such a widget leaves out of its children.
constexpr char kDecorationProperty[] = "tavrixAccessibleDecoration";

std::function<void(QWidget*)>& alertWatcher() {
    static std::function<void(QWidget*)> watcher;
    return watcher;
}

// What makes a widget a button: the press, whether it opens a section, and its keys.
class ButtonBehaviour : public QObject {
public:
    ButtonBehaviour(QWidget* widget, std::function<void()> press) : QObject(widget), press_(std::move(press)) {
        setObjectName(QStringLiteral("tavrixButtonBehaviour"));
        widget->installEventFilter(this);
    }

    static ButtonBehaviour* of(const QWidget* widget) {
        // Not a Q_OBJECT: found by name, among the widget's direct children only.
        return static_cast<ButtonBehaviour*>(
            widget->findChild<QObject*>(QStringLiteral("tavrixButtonBehaviour"), Qt::FindDirectChildrenOnly));
    }

    void press() {
        if (press_) press_();
    }

    bool expandable = false;
    bool expanded = false;
    bool checkable = false;
    bool checked = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const int k = key->key();
        const bool activates = k == Qt::Key_Space || k == Qt::Key_Return || k == Qt::Key_Enter;
        if (!activates || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        // A held key presses once.
        if (!key->isAutoRepeat() && static_cast<QWidget*>(watched)->isEnabled()) press();
        return true;
    }

private:
    std::function<void()> press_;
};

class TavrixAccessibleWidget : public QAccessibleWidget {
public:
    TavrixAccessibleWidget(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QString text(QAccessible::Text t) const override {
        QString text = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && text.isEmpty()) {
            if (auto* label = qobject_cast<QLabel*>(widget())) text = label->text();
        }
        return text;
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        const ButtonBehaviour* button = ButtonBehaviour::of(widget());
        if (button && button->expandable) {
            state.expandable = true;
            state.expanded = button->expanded;
            state.collapsed = !button->expanded;
        }
        if (button && button->checkable) {
            state.checkable = true;
            state.checked = button->checked;
        }
        return state;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (ButtonBehaviour::of(widget()) && widget()->isEnabled()) names << pressAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        if (action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        if (ButtonBehaviour* button = ButtonBehaviour::of(widget()); button && widget()->isEnabled()) button->press();
    }

    QStringList keyBindingsForAction(const QString& action) const override {
        if (action == pressAction() && ButtonBehaviour::of(widget())) return {QStringLiteral("Space"), QStringLiteral("Enter")};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

    // The toolkit's children (child widgets that are not windows), less the decorations.
    int childCount() const override { return static_cast<int>(readChildren().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> children = readChildren();
        return index >= 0 && index < children.size() ? QAccessible::queryAccessibleInterface(children.at(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child ? static_cast<int>(readChildren().indexOf(qobject_cast<QWidget*>(child->object()))) : -1;
    }

private:
    QList<QWidget*> readChildren() const {
        QList<QWidget*> children;
        for (QObject* object : widget()->children()) {
            auto* child = qobject_cast<QWidget*>(object);
            if (child && !child->isWindow() && !child->property(kDecorationProperty).toBool()) children << child;
        }
        return children;
    }
};

// A drop-down as the toolkit reads it, but named by its caption: the toolkit names one by its
// current item on Linux, so a player hears "Automático (padrão)" twice and never what it sets.
class TavrixAccessibleComboBox : public QAccessibleWidget {
public:
    explicit TavrixAccessibleComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return shown();
        QString text = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && text.isEmpty()) text = shown();
        if (t == QAccessible::Description) {
            // The toolkit on Linux hands a screen reader no value of a drop-down: the shown item is
            // its description, which is read after its name. Its tool tip is that item whole when
            // cut; one the page set follows it.
            const QString item = shown();
            if (text.isEmpty() || text == box()->currentText()) return item;
            return item.isEmpty() ? text : item + QStringLiteral(", ") + text;
        }
        return text;
    }

    // Its list first, then its text field when it has one, as in the toolkit.
    int childCount() const override { return box()->lineEdit() ? 2 : 1; }
    QAccessibleInterface* child(int index) const override {
        if (index == 0) return QAccessible::queryAccessibleInterface(box()->view());
        if (index == 1 && box()->lineEdit()) return QAccessible::queryAccessibleInterface(box()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) return -1;
        if (child->object() == box()->view()) return 0;
        if (box()->lineEdit() && child->object() == box()->lineEdit()) return 1;
        return -1;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        if (!box()->isEnabled()) return;
        if (box()->view()->isVisible()) {
            box()->hidePopup();
        } else {
            box()->showPopup();
        }
    }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
    // What the box shows: its text, its current item or, with none chosen, its placeholder.
    QString shown() const {
        if (box()->lineEdit()) return box()->lineEdit()->text();
        return box()->currentIndex() < 0 ? box()->placeholderText() : box()->currentText();
    }
};

QAccessibleInterface* tavrixAccessibleFactory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    const QVariant role = object->property(kRoleProperty);
    if (role.isValid()) return new TavrixAccessibleWidget(widget, static_cast<QAccessible::Role>(role.toInt()));
    if (className == QLatin1String(TavrixComboBox::staticMetaObject.className())) {
        return new TavrixAccessibleComboBox(static_cast<QComboBox*>(widget));
    }
    return nullptr;
}

void readAs(QWidget* widget, QAccessible::Role role) {
    installTavrixAccessibleWidgets();
    widget->setProperty(kRoleProperty, static_cast<int>(role));
    // The toolkit makes a widget's interface as soon as anything about it changes (its name
    // set first, say) and keeps it: one made before is dropped, so the next read makes ours.
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget);
    if (made && made->role() != role) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

}  // namespace

void installTavrixAccessibleWidgets() {
    static std::once_flag once;
    std::call_once(once, [] {
        installTavrixToolkitReadings();
        QAccessible::installFactory(tavrixAccessibleFactory);
    });
}

void tavrixReadAsButton(QWidget* widget, std::function<void()> press) {
    if (!widget) return;
    readAs(widget, QAccessible::Button);
    new ButtonBehaviour(widget, std::move(press));
    if (widget->focusPolicy() == Qt::NoFocus) widget->setFocusPolicy(Qt::StrongFocus);
}

void tavrixSetReadExpanded(QWidget* widget, bool expanded) {
    ButtonBehaviour* button = widget ? ButtonBehaviour::of(widget) : nullptr;
    if (!button || (button->expandable && button->expanded == expanded)) return;
    button->expandable = true;
    button->expanded = expanded;
    QAccessible::State changed;
    changed.expanded = true;
    changed.collapsed = true;
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
}

void tavrixSetReadChecked(QWidget* widget, bool checked) {
    ButtonBehaviour* button = widget ? ButtonBehaviour::of(widget) : nullptr;
    if (!button || (button->checkable && button->checked == checked)) return;
    button->checkable = true;
    button->checked = checked;
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
}

void tavrixReadAsAlert(QWidget* widget) {
    if (widget) readAs(widget, QAccessible::AlertMessage);
}

void tavrixReadAsDecoration(QWidget* widget) {
    if (widget) widget->setProperty(kDecorationProperty, true);
}

void tavrixSendAlert(QWidget* widget) {
    if (!widget) return;
    QAccessibleEvent event(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
    if (alertWatcher()) alertWatcher()(widget);
}

void setTavrixAlertWatcher(std::function<void(QWidget* widget)> watcher) { alertWatcher() = std::move(watcher); }

}  // namespace tavrix
