#include "core/shell/tavrix_page_stack.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace tavrix {

namespace {

// Keeps a covering page the size of the window it covers.
class CoverFollower : public QObject {
public:
    CoverFollower(QWidget* window, QWidget* page) : QObject(page), page_(page) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && page_) page_->setGeometry(static_cast<QWidget*>(watched)->rect());
        return false;
    }

private:
    QPointer<QWidget> page_;
};

}  // namespace

void tavrixPushPage(QWidget* from, QWidget* page, AppShell::Answered answered) {
    if (!page) return;
    if (AppShell* shell = from ? AppShell::of(from) : nullptr) {
        shell->push(page, std::move(answered));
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
    new CoverFollower(window, page);
    page->setGeometry(window->rect());
    page->show();
    page->raise();
    // Keys go to the page on top, not to the one it covers.
    if (page->focusPolicy() == Qt::NoFocus) page->setFocusPolicy(Qt::ClickFocus);
    page->setFocus(Qt::OtherFocusReason);
}

void tavrixPopPage(QWidget* page) {
    if (!page) return;
    if (AppShell* shell = AppShell::of(page); shell && shell->pop(page)) return;
    page->close();
}

}  // namespace tavrix
