/*
 * Shows short messages at the foot of a window, reusing one bar per window. The static show()
 * finds the bar among the window's direct children or builds it, refills it, places it and starts
 * a single-shot timer that hides it. Hiding keeps the widget for the next message, so hideIn() and
 * shownIn() test visibility as well as existence. While the bar is visible, an event filter on the
 * window places it again on a resize.
 */
#include "page_kit/tavrix_pack_snack_bar.h"

#include "design_system/tavrix_accessible.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace tavrix {

namespace {

const char* const kPackSnackName = "tavrixPackSnackBar";
constexpr int kPackSnackGap = 24;
constexpr int kPackSnackMaxWidth = 720;

}  // namespace

TavrixPackSnackBar::TavrixPackSnackBar(QWidget* window) : QFrame(window) {
    setObjectName(QString::fromLatin1(kPackSnackName));
    setAttribute(Qt::WA_StyledBackground);
    tavrixReadAsAlert(this);
    const auto& p = TavrixTheme::dark().palette();
    setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid rgba(255, 255, 255, 0.16); border-radius: 8px; }"
                                 " QLabel { color: %3; }")
                      .arg(QString::fromLatin1(kPackSnackName), p.surface.lighter(140).name(), p.mainText.name()));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 8, 10);
    row->setSpacing(8);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    TavrixTheme::setTextRole(label_, TavrixTextRole::bodyMedium);
    row->addWidget(label_, 1);
    action_ = new QPushButton(this);
    action_->setStyleSheet(tavrixAccentTextButtonStyle(p.primary));
    action_->setCursor(Qt::PointingHandCursor);
    row->addWidget(action_);
    close_ = new QToolButton(this);
    close_->setText(QStringLiteral("✕"));
    close_->setAccessibleName(QStringLiteral("Fechar"));
    close_->setToolTip(QStringLiteral("Fechar"));
    close_->setAutoRaise(true);
    row->addWidget(close_);
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &QWidget::hide);
    connect(close_, &QToolButton::clicked, this, &QWidget::hide);
    connect(action_, &QPushButton::clicked, this, [this] {
        // Hiding comes first so that a message shown by the action is not hidden straight after.
        // The action runs from a copy because it may call show(), which replaces onAction_ while
        // the call is still under way.
        hide();
        if (const auto run = onAction_) run();
    });
    window->installEventFilter(this);
    hide();
}

TavrixPackSnackBar* TavrixPackSnackBar::show(QWidget* context, const QString& text, int ms, const QString& actionLabel,
                                             std::function<void()> action, bool closeIcon) {
    if (!context) return nullptr;
    QWidget* window = context->window();
    // Only direct children are searched, so the bar of a dialog parented to this window is not
    // taken for the window's own.
    auto* bar = window->findChild<TavrixPackSnackBar*>(QString::fromLatin1(kPackSnackName), Qt::FindDirectChildrenOnly);
    if (!bar) bar = new TavrixPackSnackBar(window);
    bar->timer_->stop();
    bar->page_ = context;
    bar->label_->setText(text);
    bar->setAccessibleName(text);
    bar->onAction_ = std::move(action);
    bar->action_->setText(actionLabel);
    bar->action_->setAccessibleName(actionLabel);
    bar->action_->setVisible(!actionLabel.isEmpty());
    bar->close_->setVisible(closeIcon);
    bar->durationMs_ = ms;
    // Placed once the text and the buttons' visibility are set, since both affect the height
    // place() measures.
    bar->place();
    // Qualified because the static show() hides QWidget's function of the same name.
    bar->QWidget::show();
    bar->raise();
    tavrixSendAlert(bar);
    bar->timer_->start(ms);
    return bar;
}

void TavrixPackSnackBar::hideIn(QWidget* context) {
    if (auto* bar = shownIn(context)) bar->hide();
}

TavrixPackSnackBar* TavrixPackSnackBar::shownIn(QWidget* context) {
    if (!context) return nullptr;
    auto* bar = context->window()->findChild<TavrixPackSnackBar*>(QString::fromLatin1(kPackSnackName),
                                                                   Qt::FindDirectChildrenOnly);
    return bar && bar->isVisible() ? bar : nullptr;
}

QString TavrixPackSnackBar::text() const { return label_->text(); }

bool TavrixPackSnackBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) place();
    return QFrame::eventFilter(watched, event);
}

void TavrixPackSnackBar::place() {
    QWidget* window = parentWidget();
    if (!window) return;
    ensurePolished();
    // A window 1000 wide gives min(952, 720) = 720, centred at x = 140; one 600 wide gives 552, at
    // x = 24. At 48 or less no width is left and the bar keeps its former geometry.
    const int width = std::min(window->width() - 2 * kPackSnackGap, kPackSnackMaxWidth);
    if (width <= 0) return;
    // heightForWidth() is -1 when the layout's height does not depend on its width; the size hint
    // is then the height used.
    const int height = std::max(heightForWidth(width), sizeHint().height());
    // page_ turns null when its widget is destroyed, and the window's bottom edge then takes over.
    // With a page ending at y = 700 and a bar 44 high, the top is 700 - 24 - 44 = 632.
    const int bottom = page_ && page_ != window && page_->isVisible()
                           ? page_->mapTo(window, QPoint(0, page_->height())).y()
                           : window->height();
    setGeometry((window->width() - width) / 2, std::max(0, bottom - kPackSnackGap - height), width, height);
}

}  // namespace tavrix
