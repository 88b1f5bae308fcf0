#include "design_system/tavrix_keyboard_everywhere.h"

#include "design_system/shell/app_shell.h"
#include "design_system/tavrix_keyboard_focus.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QFocusFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

namespace tavrix {
namespace {

// Corners of the ring where a control does not say its own (most of the app's controls are drawn
// with corners of about this size).
constexpr double kDefaultRingRadius = 8.0;

bool ownsItsFocusLook(const QWidget* widget) {
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
           qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QFocusFrame*>(widget);
}

QPointer<QAbstractButton>& lastPressed() {
    static QPointer<QAbstractButton> button;
    return button;
}

bool plainKey(const QKeyEvent* key) { return (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier; }

class KeyboardEverywhere : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::Polish) {
            // A button emits `pressed` before `clicked` however it is pressed. A click leaves the
            // keyboard where the click put it.
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                connect(button, &QAbstractButton::pressed, this, [button] {
                    lastPressed() = QApplication::mouseButtons() == Qt::NoButton ? button : nullptr;
                });
            }
            return false;
        }
        if (event->type() == QEvent::FocusIn) {
            // Before the control's own filters see this focus, so that its ring shows now.
            // A pop-up's list marks its own current row.
            if (!widget->isWindow() && (widget->focusPolicy() & Qt::TabFocus) && !ownsItsFocusLook(widget) &&
                widget->window()->windowType() != Qt::Popup) {
                const QVariant radius = widget->property("tavrixFocusRadius");
                tavrixShowFocusRing(widget, radius.isValid() ? radius.toDouble() : kDefaultRingRadius);
            }
            return false;
        }
        if (event->type() != QEvent::KeyPress) return false;
        // The toolkit hands one key event up from its receiver to the window: whether it set out
        // from the focused control tells a player's key from one sent to another widget.
        if (widget == QApplication::focusWidget()) atFocus_ = event;
        else if (!widget->isWindow() && event != atFocus_) atFocus_ = nullptr;
        // A key the window gets is one no widget between it and its receiver took.
        if (!widget->isWindow()) return false;
        const bool fromFocus = atFocus_ == event;
        atFocus_ = nullptr;
        auto* key = static_cast<QKeyEvent*>(event);
        if (!plainKey(key)) return false;
        switch (key->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter: return fromFocus && pressFocused(widget, key);
            case Qt::Key_Escape: return goBack(widget);
            default: return false;
        }
    }

private:
    const QEvent* atFocus_ = nullptr;  // compared only, never read

    static bool pressFocused(QWidget* window, const QKeyEvent* key) {
        auto* button = qobject_cast<QAbstractButton*>(window->focusWidget());
        if (!button || button->window() != window || !button->isVisible()) return false;
        // A held key presses once.
        if (!key->isAutoRepeat() && button->isEnabled()) button->click();
        return true;
    }

    static bool goBack(QWidget* window) {
        auto* shell = window->findChild<AppShell*>();
        return shell && shell->goBack();
    }
};

}  // namespace

QAbstractButton* tavrixLastPressedButton() { return lastPressed(); }

void installTavrixKeyboardEverywhere() {
    static bool installed = false;
    if (installed || !qApp) return;
    installed = true;
    qApp->installEventFilter(new KeyboardEverywhere(qApp));
}

}  // namespace tavrix
