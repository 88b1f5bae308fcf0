#include "features/studio_deck/presentation/studio_deck_screen.h"

#include "design_system/tavrix_theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tavrix {

StudioDeckScreen::StudioDeckScreen(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tavrixPage"));
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* title = new QLabel(QStringLiteral("STUDIO"), this);
    TavrixTheme::setTextRole(title, TavrixTextRole::displayLarge);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    auto* soon = new QLabel(QStringLiteral("Em breve"), this);
    TavrixTheme::setTextRole(soon, TavrixTextRole::bodyLarge);
    layout->addWidget(soon, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

}  // namespace tavrix
