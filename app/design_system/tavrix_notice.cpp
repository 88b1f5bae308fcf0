#include "design_system/tavrix_notice.h"

#include "design_system/tavrix_theme.h"

#include <QFrame>
#include <QTimer>
#include <QVBoxLayout>

namespace tavrix {

TavrixNotice::TavrixNotice(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("tavrixNotice"));
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    const auto& p = TavrixTheme::dark().palette();
    setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px; padding: 12px; }")
                      .arg(p.surface.lighter(140).name(), p.mainText.name()));
    hide();
    hideTimer_ = new QTimer(this);
    hideTimer_->setSingleShot(true);
    connect(hideTimer_, &QTimer::timeout, this, &QWidget::hide);
}

void TavrixNotice::showFor(const QString& text, int ms) {
    setText(text);
    setAccessibleName(text);
    show();
    hideTimer_->start(ms);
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
