#include "features/effect_match/presentation/effect_match_screen.h"

#include "core/shell/tavrix_page_stack.h"
#include "design_system/tavrix_icons.h"
#include "design_system/tavrix_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavrix {

EffectMatchScreen::EffectMatchScreen(std::shared_ptr<TavrixEngineBridge> bridge, TavrixCabinetIrManager& cabinetIrManager,
                                     std::shared_ptr<EffectMatchHost> host, QWidget* parent)
    : QWidget(parent), bridge_(std::move(bridge)), cabinetIrManager_(cabinetIrManager), host_(std::move(host)) {
    const TavrixPalette& palette = TavrixTheme::dark().palette();
    setObjectName(QStringLiteral("tavrixPage"));
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    back_ = new QToolButton(this);
    back_->setObjectName(QStringLiteral("tavrixBackArrow"));
    back_->setAccessibleName(QStringLiteral("Voltar"));
    back_->setIcon(tavrixIcon(TavrixIcon::backArrow, palette.mainText));
    back_->setIconSize(QSize(24, 24));
    back_->setFixedSize(48, 48);
    connect(back_, &QToolButton::clicked, this, &EffectMatchScreen::goBack);
    header->addWidget(back_);
    auto* title = new QLabel(QStringLiteral("CLONAR EFEITOS"), this);
    title->setObjectName(QStringLiteral("effectMatchTitle"));
    TavrixTheme::setTextRole(title, TavrixTextRole::headlineMedium);
    header->addWidget(title, 1, Qt::AlignCenter);
    header->addSpacing(48);
    column->addLayout(header);

    column->addStretch(1);
    auto* text = new QLabel(QStringLiteral("A clonagem de delay, chorus e reverb de uma referência ainda não está "
                                           "disponível nesta versão. O preset continua como estava."),
                            this);
    text->setObjectName(QStringLiteral("effectMatchUnavailable"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setMaximumWidth(560);
    TavrixTheme::setTextRole(text, TavrixTextRole::bodyLarge);
    // Centred by stretches, not by an alignment flag, so the wrapped text gets its full height.
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(text, 100);
    centred->addStretch(1);
    column->addLayout(centred);
    column->addStretch(2);
}

void EffectMatchScreen::goBack() { tavrixPopPage(this); }

}  // namespace tavrix
