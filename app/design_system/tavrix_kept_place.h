#pragma once

#include <QPointer>
#include <QString>

#include <functional>

class QLayout;
class QScrollArea;
class QWidget;

namespace tavrix {

// Keeps a page where the player left it while part of it is made anew: the scroll position, and
// the keyboard focus, which passes from a control that goes to the new control of the same kind
// and name (or, failing that, in the same place among its kind). Left alone, a focused control that goes hands the focus to the next control down and
// the scroll area runs after it. Take it before the old widgets go, restore it once the new ones
// are in place. [UI thread]
class TavrixKeptPlace {
public:
    // `page` holds every control that may go; `goes` tells whether a widget is one of them.
    TavrixKeptPlace(QScrollArea* scroll, QWidget* page, const std::function<bool(QWidget*)>& goes);
    // Where the page goes once restored, when it now shows something else that has its own place.
    void moveTo(int scrolled) { scrolled_ = scrolled; }
    void restore();

private:
    QPointer<QScrollArea> scroll_;
    QPointer<QWidget> page_;
    int scrolled_ = 0;
    QPointer<QWidget> parkedFrom_;
    QString kind_;
    QString name_;
    int ordinal_ = -1;
};

// Enables or disables a control without the focus running off: a focused control that is
// disabled hands the focus to the next control down, and a scrolling page runs after it. Here it
// leaves the focus with its parent instead, and takes it back when enabled again, unless the
// player has moved it meanwhile. [UI thread]
void tavrixSetEnabledKeepingFocus(QWidget* control, bool enabled);

// Whether `widget`, or the ancestor of it that `layout` (or a layout inside it) holds, is in it.
bool tavrixLayoutHolds(const QLayout* layout, const QWidget* widget);

}  // namespace tavrix
