#include "design_system/tavrix_wheel_guard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace tavrix {

namespace {

class WheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        auto* control = qobject_cast<QWidget*>(watched);
        if (control == nullptr || control->hasFocus()) return false;
        // Ignored but handled: the control does not move and the application hands the event on to
        // the parents, up to the scroll area around it.
        event->ignore();
        return true;
    }
};

WheelGuard* sharedGuard() {
    // Owned by the application, so it outlives every control it watches.
    static QPointer<WheelGuard> guard;
    if (guard.isNull()) guard = new WheelGuard(QCoreApplication::instance());
    return guard;
}

}  // namespace

void tavrixGuardWheel(QWidget* control) {
    if (control == nullptr) return;
    control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(sharedGuard());
}

}  // namespace tavrix
