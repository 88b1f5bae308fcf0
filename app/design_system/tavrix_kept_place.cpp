#include "design_system/tavrix_kept_place.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVariant>
#include <QWidget>

namespace tavrix {
namespace {

// Whether the layout, or one nested in it, lays out `widget` itself.
bool keptLayoutHoldsDirectly(const QLayout* layout, const QWidget* widget) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget) return true;
        if (const QLayout* inner = item->layout(); inner && keptLayoutHoldsDirectly(inner, widget)) return true;
    }
    return false;
}

QString keptName(const QWidget* widget) {
    if (!widget->accessibleName().isEmpty()) return widget->accessibleName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    return widget->objectName();
}

// Qt shows a widget added to a layout from the event loop; until then the layout would place the
// page without it. Shown now, the page is laid out once, with its new widgets, and never shrinks
// under the scroll position in between.
void showLaidOutNow(QWidget* page) {
    for (QWidget* widget : page->findChildren<QWidget*>()) {
        if (widget->isWindow() || !widget->isHidden() || widget->testAttribute(Qt::WA_WState_ExplicitShowHide)) continue;
        QWidget* parent = widget->parentWidget();
        if (parent && parent->layout() && keptLayoutHoldsDirectly(parent->layout(), widget)) widget->show();
    }
}

// The shown widgets of that class under the page, in the page's order.
QList<QWidget*> keptAlike(QWidget* page, const QString& kind, const QWidget* leaving) {
    QList<QWidget*> out;
    for (QWidget* widget : page->findChildren<QWidget*>()) {
        if (widget != leaving && widget->isVisible() && QString::fromLatin1(widget->metaObject()->className()) == kind)
            out.append(widget);
    }
    return out;
}

}  // namespace

bool tavrixLayoutHolds(const QLayout* layout, const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (keptLayoutHoldsDirectly(layout, w)) return true;
    }
    return false;
}

void tavrixSetEnabledKeepingFocus(QWidget* control, bool enabled) {
    static const char* const kHolder = "tavrixFocusHolder";
    QWidget* holder = control->parentWidget();
    if (!enabled && holder && control->hasFocus()) {
        holder->setFocus(Qt::OtherFocusReason);
        control->setProperty(kHolder, QVariant::fromValue<QObject*>(holder));
    }
    control->setEnabled(enabled);
    if (!enabled) return;
    const QVariant held = control->property(kHolder);
    if (!held.isValid()) return;
    control->setProperty(kHolder, QVariant());
    if (held.value<QObject*>() == QApplication::focusWidget() && QApplication::focusWidget()) control->setFocus(Qt::OtherFocusReason);
}

TavrixKeptPlace::TavrixKeptPlace(QScrollArea* scroll, QWidget* page, const std::function<bool(QWidget*)>& goes)
    : scroll_(scroll), page_(page) {
    if (scroll) scrolled_ = scroll->verticalScrollBar()->value();
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !page || !page->isAncestorOf(focus) || !goes(focus)) return;
    parkedFrom_ = focus;
    kind_ = QString::fromLatin1(focus->metaObject()->className());
    name_ = keptName(focus);
    const QList<QWidget*> alike = keptAlike(page, kind_, nullptr);
    ordinal_ = static_cast<int>(alike.indexOf(focus));
    // Held where it moves nothing until the new control is there.
    (scroll ? static_cast<QWidget*>(scroll) : page)->setFocus(Qt::OtherFocusReason);
}

void TavrixKeptPlace::restore() {
    if (!page_) return;
    showLaidOutNow(page_);
    if (scroll_) {
        scroll_->verticalScrollBar()->setValue(scrolled_);
        QTimer::singleShot(0, scroll_, [bar = QPointer<QScrollBar>(scroll_->verticalScrollBar()), at = scrolled_] {
            if (bar) bar->setValue(at);
        });
    }
    if (kind_.isEmpty()) return;
    QWidget* holder = scroll_ ? static_cast<QWidget*>(scroll_) : page_.data();
    if (QApplication::focusWidget() != holder) return;  // the player has moved on
    // The control of the same name; else the one in the same place among its kind (a switch
    // whose name tells its state).
    const QList<QWidget*> alike = keptAlike(page_, kind_, parkedFrom_);
    QWidget* next = nullptr;
    for (QWidget* widget : alike) {
        if (keptName(widget) == name_) {
            next = widget;
            break;
        }
    }
    if (!next && ordinal_ >= 0 && ordinal_ < alike.size()) next = alike.at(ordinal_);
    if (next && next->isEnabled() && next->focusPolicy() != Qt::NoFocus) next->setFocus(Qt::OtherFocusReason);
}

}  // namespace tavrix
