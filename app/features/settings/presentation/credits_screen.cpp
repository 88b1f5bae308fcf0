/*
 * Builds the credits page as a header with a back arrow and a centred title above a "coming soon"
 * line, all laid out once in the constructor.
 */
#include "features/settings/presentation/credits_screen.h"

#include "core/router/app_router.h"
#include "design_system/tavrix_icons.h"
#include "design_system/tavrix_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavrix {

CreditsScreen::CreditsScreen(AppRouter& router, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tavrixPage"));
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* header = new QHBoxLayout;
    back_ = new QToolButton(this);
    back_->setObjectName(QStringLiteral("tavrixBackArrow"));
    back_->setIcon(tavrixIcon(TavrixIcon::backArrow, TavrixTheme::dark().palette().mainText));
    back_->setIconSize(QSize(24, 24));
    back_->setFixedSize(48, 48);
    // The router is captured by reference, so it must outlive the page. The arrow goes to the
    // fixed profile route, whatever page led here.
    connect(back_, &QToolButton::clicked, this, [&router] { router.go(QStringLiteral("/profile")); });
    header->addWidget(back_);
    auto* title = new QLabel(QStringLiteral("CRÉDITOS"), this);
    TavrixTheme::setTextRole(title, TavrixTextRole::headlineMedium);
    header->addWidget(title, 1, Qt::AlignCenter);
    // As wide as the back button on the other side, so the title is centred on the page and not
    // just in the space left over. Change both widths together.
    header->addSpacing(48);
    layout->addLayout(header);
    auto* soon = new QLabel(QStringLiteral("Em breve"), this);
    TavrixTheme::setTextRole(soon, TavrixTextRole::bodyLarge);
    layout->addWidget(soon, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

}  // namespace tavrix
