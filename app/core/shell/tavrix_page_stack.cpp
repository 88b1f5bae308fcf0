#include "core/shell/tavrix_page_stack.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace tavrix {

namespace {

// Keeps a cover the size of the widget it covers, and hides the rest of that widget while it
// shows: a screen reader reads hidden widgets as gone, not the controls underneath. When the
// cover goes, what it hid comes back with the focus where it was.
class CoverFollower : public QObject {
public:
    CoverFollower(QWidget* holder, QWidget* page) : QObject(page), holder_(holder), page_(page) {
        for (QObject* child : holder->children()) {
            auto* widget = qobject_cast<QWidget*>(child);
            if (!widget || widget == page || widget->isWindow() || widget->isHidden()) continue;
            covered_.push_back(widget);
            widget->installEventFilter(this);
        }
        holder->installEventFilter(this);
        page->installEventFilter(this);
        if (page->isVisible()) cover();
    }

    // A cover deleted while it shows gives back what it covered once the deletion is over, and
    // not at all when the widget it covers goes with it.
    ~CoverFollower() override {
        if (!covering_ || !holder_) return;
        QMetaObject::invokeMethod(
            holder_, [covered = covered_, focus = focus_] { showAgain(covered, focus); }, Qt::QueuedConnection);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (watched == holder_ && type == QEvent::Resize && page_) {
            page_->setGeometry(static_cast<QWidget*>(watched)->rect());
        } else if (watched == page_ && type == QEvent::Show) {
            cover();
        } else if (watched == page_ && type == QEvent::Hide) {
            uncover();
        } else if (type == QEvent::Hide && !changing_) {
            // Hidden by its own page meanwhile (a notice whose time ran out): it stays hidden.
            const auto it = std::find(covered_.begin(), covered_.end(), watched);
            if (it != covered_.end()) covered_.erase(it);
        }
        return false;
    }

private:
    void uncover() {
        if (!covering_) return;
        covering_ = false;
        changing_ = true;
        showAgain(covered_, focus_);
        changing_ = false;
    }

    static void showAgain(const std::vector<QPointer<QWidget>>& covered, const QPointer<QWidget>& focus) {
        for (const QPointer<QWidget>& widget : covered) {
            if (widget) widget->show();
        }
        if (focus && focus->isVisible()) focus->setFocus(Qt::OtherFocusReason);
    }

    void cover() {
        if (covering_) return;
        covering_ = true;
        // The focus as the cover shows, given back when it goes.
        QWidget* focus = holder_ ? holder_->window()->focusWidget() : nullptr;
        focus_ = focus && page_ && !page_->isAncestorOf(focus) ? focus : nullptr;
        changing_ = true;
        for (const QPointer<QWidget>& widget : covered_) {
            if (widget) widget->hide();
        }
        changing_ = false;
    }

    QPointer<QWidget> holder_;
    QPointer<QWidget> page_;
    QPointer<QWidget> focus_;
    std::vector<QPointer<QWidget>> covered_;
    bool covering_ = false;
    bool changing_ = false;
};

}  // namespace

TavrixPageHost* TavrixPageHost::of(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* host = dynamic_cast<TavrixPageHost*>(w)) return host;
    }
    return nullptr;
}

void tavrixPushPage(QWidget* from, QWidget* page, TavrixPageHost::Answered answered) {
    if (!page) return;
    if (TavrixPageHost* host = from ? TavrixPageHost::of(from) : nullptr) {
        host->push(page, std::move(answered));
        return;
    }
    QWidget* window = from ? from->window() : nullptr;
    page->setAttribute(Qt::WA_DeleteOnClose);
    if (answered) {
        // Queued: the page may go down with the window it covers, while its opener is being
        // destroyed, and the opener must not be called then.
        QObject::connect(page, &QObject::destroyed, [answered = std::move(answered)] {
            QMetaObject::invokeMethod(qApp, [answered] { answered({}); }, Qt::QueuedConnection);
        });
    }
    if (!window) {
        page->show();
        return;
    }
    page->setParent(window);
    tavrixCoverWhileShown(window, page);
    page->show();
    page->raise();
    // Keys go to the page on top, not to the one it covers.
    if (page->focusPolicy() == Qt::NoFocus) page->setFocusPolicy(Qt::ClickFocus);
    page->setFocus(Qt::OtherFocusReason);
}

void tavrixCoverWhileShown(QWidget* holder, QWidget* cover) {
    if (!holder || !cover || cover->parentWidget() != holder) return;
    cover->setGeometry(holder->rect());
    new CoverFollower(holder, cover);
}

void tavrixPopPage(QWidget* page) {
    if (!page) return;
    if (TavrixPageHost* host = TavrixPageHost::of(page); host && host->pop(page)) return;
    page->close();
}

}  // namespace tavrix
