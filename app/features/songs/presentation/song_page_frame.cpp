/*
 * Fills a bare page, one that has no layout yet, with a back arrow, a title and a placeholder
 * line, all held at the top by the stretch below them.
 */
#include "features/songs/presentation/song_page_frame.h"

#include "core/shell/tavrix_page_stack.h"
#include "design_system/tavrix_icons.h"
#include "design_system/tavrix_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavrix {

void buildSongPageFrame(QWidget* page, const QString& title) {
    const auto& palette = TavrixTheme::dark().palette();
    // A QWidget subclass may paint no style sheet background without this attribute.
    page->setAttribute(Qt::WA_StyledBackground);
    page->setAccessibleName(title);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* header = new QHBoxLayout;
    auto* back = new QToolButton(page);
    back->setObjectName(QStringLiteral("tavrixBackArrow"));
    back->setAccessibleName(QStringLiteral("Voltar"));
    back->setIcon(tavrixIcon(TavrixIcon::backArrow, palette.mainText));
    back->setIconSize(QSize(24, 24));
    back->setFixedSize(48, 48);
    back->setAutoRaise(true);
    // With `page` as the context, the connection goes when the page does.
    QObject::connect(back, &QToolButton::clicked, page, [page] { tavrixPopPage(page); });
    header->addWidget(back);
    auto* heading = new QLabel(title, page);
    heading->setObjectName(QStringLiteral("songPageTitle"));
    TavrixTheme::setTextRole(heading, TavrixTextRole::headlineMedium);
    header->addWidget(heading, 1, Qt::AlignCenter);
    // As wide as the back button, so the title is centred on the page and not on the space left
    // beside the arrow.
    header->addSpacing(48);
    layout->addLayout(header);
    auto* soon = new QLabel(QStringLiteral("Em breve"), page);
    TavrixTheme::setTextRole(soon, TavrixTextRole::bodyLarge);
    layout->addWidget(soon, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

}  // namespace tavrix
