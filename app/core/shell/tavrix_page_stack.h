#pragma once

#include <any>
#include <functional>

class QWidget;

namespace tavrix {

// What keeps a stack of pushed pages over the routed page: the app's shell, which the design
// system draws. The router and the page stack know it only as this, so the ground stays below
// what draws it.
class TavrixPageHost {
public:
    using Answered = std::function<void(const std::any& answer)>;

    // The host that shows `widget`, or null when it is not inside one.
    static TavrixPageHost* of(QWidget* widget);

    // Shows `page` over everything; the host owns it. `answered` runs once when it is popped
    // (with the answer, or an empty one when it was dropped because the route changed).
    virtual void push(QWidget* page, Answered answered = {}) = 0;
    // Pops the top page (when it is `page`, or any top page when `page` is null) with `answer`;
    // false when there was no such page.
    virtual bool pop(QWidget* page = nullptr, const std::any& answer = {}) = 0;

protected:
    ~TavrixPageHost() = default;
};

// Pushes `page` on the page stack of the host that shows `from`. Outside a host (a page shown on
// its own) the page covers `from`'s window instead and deletes itself when closed; `answered` then
// runs, with no answer, from the event loop after it has gone.
void tavrixPushPage(QWidget* from, QWidget* page, TavrixPageHost::Answered answered = {});

// Lays `cover` over the whole of `holder`, its parent, and hides `holder`'s other children while
// `cover` shows: a screen reader reads them as gone and Tab passes them by. When `cover` hides or
// goes, they come back and the focus returns to where it was when `cover` showed. [UI thread]
void tavrixCoverWhileShown(QWidget* holder, QWidget* cover);

// What a pushed page's back arrow does: pops it from its host, or closes it when it covers a
// window on its own.
void tavrixPopPage(QWidget* page);

}  // namespace tavrix
