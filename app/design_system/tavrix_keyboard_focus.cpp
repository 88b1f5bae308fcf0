/*
 * Gives a widget keyboard behaviour by hanging a small QObject on it as a child, which filters the
 * widget's events and dies with it. One kind follows the focus and keeps a painted ring around the
 * control, the other turns a plain Enter or Return into a callback. The child's object name
 * doubles as the mark that the behaviour is installed, so a repeated call adds nothing. The ring
 * itself is a child of an ancestor of the control, so it has to be moved, hidden and deleted
 * explicitly.
 */
#include "design_system/tavrix_keyboard_focus.h"

#include "design_system/tavrix_accessible.h"
#include "design_system/tavrix_theme.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QFocusEvent>
#include <QFocusFrame>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <utility>
#include <vector>

namespace tavrix {
namespace {

constexpr int kRingReach = 3;      // from the control's edge to the ring's outer edge
constexpr double kRingWidth = 2.0;

// A focus frame only in kind: the toolkit leaves a QFocusFrame out of what a screen reader reads,
// and none of the frame's own tracking is used.
class TavrixFocusRingFrame : public QFocusFrame {
public:
    TavrixFocusRingFrame(double radius, QWidget* parent) : QFocusFrame(parent), radius_(radius) {
        setObjectName(QStringLiteral("tavrixFocusRing"));
        tavrixReadAsDecoration(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(TavrixTheme::dark().palette().primary, kRingWidth));
        p.setBrush(Qt::NoBrush);
        const double inset = kRingWidth / 2;
        const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
        // The pen is centred on its path, so the path lies 1 px inside the ring's outer edge: a
        // control radius of 8 gives 8 + 3 - 1 = 10. Half the shorter side is the limit, so an
        // oversized radius ends as a pill.
        const double r = std::min(radius_ + kRingReach - inset, std::min(box.width(), box.height()) / 2);
        p.drawRoundedRect(box, r, r);
    }

private:
    double radius_;
};

// Shows, places and hides one control's ring.
class FocusRingWatch : public QObject {
public:
    FocusRingWatch(QWidget* control, double radius) : QObject(control), control_(control), radius_(radius) {
        setObjectName(QStringLiteral("tavrixFocusRingWatch"));
        control->installEventFilter(this);
    }
    // The ring hangs on the control's ancestor and would outlive the control. The QPointer is null
    // if that ancestor has already deleted it.
    ~FocusRingWatch() override { delete ring_.data(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::FocusIn:
                if (watched == control_) {
                    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
                    // A window or popup that gives the focus back gives it back as it was given.
                    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                        byMouse_ = reason == Qt::MouseFocusReason;
                    if (!byMouse_) show();
                }
                break;
            case QEvent::FocusOut:
            case QEvent::Hide:
                if (watched == control_) hide();
                break;
            case QEvent::Move:
            case QEvent::Resize:
                if (ring_ && ring_->isVisible()) follow();
                break;
            default: break;
        }
        return false;
    }

private:
    void show() {
        if (!control_ || !control_->parentWidget() || control_->isWindow()) return;
        if (!ring_) ring_ = new TavrixFocusRingFrame(radius_, control_->parentWidget());
        place();
        follow();
        ring_->show();
        ring_->raise();
    }

    void hide() {
        if (ring_) ring_->hide();
        release();
    }

    // Over the nearest ancestor that has room for the ring, watching every widget in between move.
    void place() {
        release();
        QRect want = ringRect();
        QWidget* host = control_->parentWidget();
        // A 40x20 control that fills its parent wants (-3, -3, 46x26), which the parent would
        // clip. With that parent at (10, 10), the next ancestor is asked for (7, 7, 46x26). The
        // climb ends at the window even if the ring does not fit there.
        while (!host->rect().contains(want) && !host->isWindow() && host->parentWidget()) {
            between_.emplace_back(host);
            host->installEventFilter(this);
            want.translate(host->pos());
            host = host->parentWidget();
        }
        // setParent hides a widget, so show() must call ring_->show() after place(), not before.
        if (ring_->parentWidget() != host) ring_->setParent(host);
    }

    void follow() {
        QWidget* host = ring_->parentWidget();
        // mapTo needs a real ancestor, and the control may have been given another parent since
        // place() ran.
        if (!host || !host->isAncestorOf(control_)) return;
        ring_->setGeometry(ringRect().translated(control_->parentWidget()->mapTo(host, QPoint(0, 0))));
    }

    QRect ringRect() const { return control_->geometry().adjusted(-kRingReach, -kRingReach, kRingReach, kRingReach); }

    // Runs before between_ is filled again and when the ring hides, else old ancestors would keep
    // the filter. The control is not in the list, so its own filter stays.
    void release() {
        for (const QPointer<QWidget>& w : between_) {
            if (w) w->removeEventFilter(this);
        }
        between_.clear();
    }

    QPointer<QWidget> control_;
    double radius_;
    // Outlasts a loss of focus, so a control last focused by a click stays without a ring when its
    // window is activated again.
    bool byMouse_ = false;
    QPointer<TavrixFocusRingFrame> ring_;
    std::vector<QPointer<QWidget>> between_;
};

// Enter or Return without modifiers on the watched widget runs `act` with whether the key is
// held down; `act` answers whether the key was its, else the widget gets it.
class EnterRuns : public QObject {
public:
    EnterRuns(QWidget* watched, const char* name, std::function<bool(bool held)> act) : QObject(watched), act_(std::move(act)) {
        setObjectName(QString::fromLatin1(name));
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Enter on the numeric keypad carries KeypadModifier, so that one is let through.
        if (!enter || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        return act_(key->isAutoRepeat());
    }

private:
    std::function<bool(bool held)> act_;
};

bool hasBehaviour(const QObject* owner, const char* name) {
    return owner->findChild<QObject*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly) != nullptr;
}

}  // namespace

void tavrixShowFocusRing(QWidget* control, double radius) {
    if (!control || hasBehaviour(control, "tavrixFocusRingWatch")) return;
    new FocusRingWatch(control, radius);
}

void tavrixPressOnEnter(QAbstractButton* button) {
    if (!button || hasBehaviour(button, "tavrixEnterPress")) return;
    new EnterRuns(button, "tavrixEnterPress", [button](bool held) {
        if (!held && button->isEnabled()) button->click();  // a held key presses once
        // Held repeats are consumed too, so they do not travel on to a parent widget.
        return true;
    });
}

void tavrixOpenRowOnEnter(QAbstractItemView* view, std::function<void(const QModelIndex& row)> open) {
    if (!view || hasBehaviour(view, "tavrixEnterOpensRow")) return;
    new EnterRuns(view, "tavrixEnterOpensRow", [view, open = std::move(open)](bool held) {
        const QModelIndex row = view->currentIndex();
        if (!row.isValid()) return false;
        if (!held) open(row);
        return true;
    });
}

// Called again, it changes the policy but keeps the first radius, since the ring is installed
// once.
void tavrixTakeKeyboard(QAbstractButton* button, double radius, Qt::FocusPolicy policy) {
    if (!button) return;
    button->setFocusPolicy(policy);
    tavrixPressOnEnter(button);
    tavrixShowFocusRing(button, radius);
}

}  // namespace tavrix
