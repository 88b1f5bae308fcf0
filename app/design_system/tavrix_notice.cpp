/*
 * Shows a short message that hides itself after a set time, either where its parent's layout puts
 * it or floating above an anchor widget, and builds padded card frames. Setting an anchor switches
 * on the floating mode: the notice then filters the events of its parent and the anchor, and works
 * out its own geometry on each showing and when either moves or resizes while it is visible.
 */
#include "design_system/tavrix_notice.h"

#include "design_system/tavrix_accessible.h"
#include "design_system/tavrix_theme.h"

#include <QEvent>
#include <QFrame>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tavrix {

TavrixNotice::TavrixNotice(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("tavrixNotice"));
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    tavrixReadAsAlert(this);
    const auto& p = TavrixTheme::dark().palette();
    setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px; padding: 12px; }")
                      .arg(p.surface.lighter(140).name(), p.mainText.name()));
    hide();
    hideTimer_ = new QTimer(this);
    hideTimer_->setSingleShot(true);
    connect(hideTimer_, &QTimer::timeout, this, &QWidget::hide);
}

namespace {

// A floating notice keeps this far from the page's sides and from its anchor.
constexpr int kFloatGap = 12;
constexpr int kFloatMinWidth = 320;
constexpr int kFloatMaxWidth = 720;
constexpr int kFloatTextRoom = 48;

}  // namespace

void TavrixNotice::showFor(const QString& text, int ms) {
    setText(text);
    setAccessibleName(text);
    // Comes after setText, because the width is measured from the text.
    if (anchor_) place();
    show();
    if (anchor_) raise();
    // A notice that replaces one still on show is news too.
    tavrixSendAlert(this);
    // Starting a running timer restarts it, so a replacing notice gets its full time.
    hideTimer_->start(ms);
}

void TavrixNotice::floatAbove(QWidget* anchor) {
    anchor_ = anchor;
    // An edge sets it apart from the cards it lies on.
    setStyleSheet(styleSheet() + QStringLiteral(" QLabel { border: 1px solid rgba(255, 255, 255, 0.16); }"));
    if (QWidget* page = parentWidget()) page->installEventFilter(this);
    anchor->installEventFilter(this);
}

bool TavrixNotice::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (anchor_ && isVisible() && (type == QEvent::Resize || type == QEvent::Move)) place();
    return QLabel::eventFilter(watched, event);
}

void TavrixNotice::showEvent(QShowEvent* event) {
    if (anchor_) place();
    QLabel::showEvent(event);
}

void TavrixNotice::place() {
    QWidget* page = parentWidget();
    if (!page || !anchor_) return;
    // Applies the style sheet first, so that the text is measured in its final font.
    ensurePolished();
    // As wide as its text, within the page.
    const QMargins margins = contentsMargins();
    const int wanted = fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right() + kFloatTextRoom;
    // With zero margins, a 200 px text wants 248 and gets the minimum of 320. On a page 300 wide
    // it gets 276, as the page's limit wins over the minimum.
    const int width = std::min({page->width() - 2 * kFloatGap, kFloatMaxWidth, std::max(wanted, kFloatMinWidth)});
    if (width <= 0) return;
    const int height = heightForWidth(width);
    const int bottom = anchor_->mapTo(page, QPoint(0, 0)).y() - kFloatGap;
    // An anchor at y 500 and a height of 60 give bottom 488 and top 428. With too little room
    // above, the top stays at 0 and the notice extends below that bottom.
    setGeometry((page->width() - width) / 2, std::max(0, bottom - height), width, height);
}

QFrame* tavrixCard(QWidget* parent, int padding) {
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("tavrixCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(10);
    return card;
}

}  // namespace tavrix
