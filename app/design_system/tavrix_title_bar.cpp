/*
 * Builds the head row of a page, a back arrow and then an optional title, and hands the parts back
 * so that the page can connect the arrow and add its own actions. A surface bar is a widget that
 * paints its background and holds the row; a header is a bare row layout. Both start the same way
 * and part once the arrow is in the row, because only the header needs blanks to keep its title
 * centred.
 */
#include "design_system/tavrix_title_bar.h"

#include "design_system/tavrix_icons.h"
#include "design_system/tavrix_long_text.h"
#include "design_system/tavrix_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace tavrix {

namespace {

constexpr int kTitleBarButton = 48;

QToolButton* titleBarBackArrow(QWidget* parent) {
    auto* back = new QToolButton(parent);
    back->setObjectName(QStringLiteral("tavrixBackArrow"));
    back->setAccessibleName(QStringLiteral("Voltar"));
    back->setToolTip(QStringLiteral("Voltar"));
    back->setIcon(tavrixIcon(TavrixIcon::backArrow, TavrixTheme::dark().palette().mainText));
    back->setIconSize(QSize(24, 24));
    back->setFixedSize(kTitleBarButton, kTitleBarButton);
    back->setAutoRaise(true);
    back->setCursor(Qt::PointingHandCursor);
    return back;
}

QLabel* titleBarTitle(QWidget* parent, const TavrixTitleBarSpec& spec) {
    auto* title = new QLabel(parent);
    if (!spec.titleName.isEmpty()) title->setObjectName(spec.titleName);
    if (spec.wraps) {
        tavrixSetBreakableText(title, spec.title);
        title->setAlignment(Qt::AlignCenter);
    } else {
        title->setText(spec.title);
    }
    TavrixTheme::setTextRole(title, TavrixTextRole::headlineMedium);
    return title;
}

}  // namespace

TavrixTitleBar tavrixTitleBar(QWidget* page, QBoxLayout* column, const TavrixTitleBarSpec& spec) {
    TavrixTitleBar parts;
    QWidget* owner = page;
    if (spec.kind == TavrixTitleBarKind::surface) {
        parts.bar = new QWidget(page);
        parts.bar->setObjectName(spec.barName);
        parts.bar->setAttribute(Qt::WA_StyledBackground);
        // The rule names the bar by its object name, so the arrow and the title inside it do not
        // take the background as well.
        parts.bar->setStyleSheet(QStringLiteral("QWidget#%1 { background: %2; }")
                                     .arg(spec.barName, tavrixCssRgb(TavrixTheme::dark().palette().surface)));
        parts.row = new QHBoxLayout(parts.bar);
        parts.row->setContentsMargins(8, 8, 16, 8);
        owner = parts.bar;
    } else {
        // This layout has no parent until it is added to a column; without a column, the caller
        // has to place it.
        parts.row = new QHBoxLayout;
    }
    parts.back = titleBarBackArrow(owner);
    parts.row->addWidget(parts.back);
    if (spec.kind == TavrixTitleBarKind::surface) {
        if (!spec.ownTitle) {
            parts.title = titleBarTitle(owner, spec);
            parts.row->addWidget(parts.title, 1);
        }
        if (column) column->addWidget(parts.bar);
        return parts;
    }
    // The title stays centred: as wide on the arrow's side as the page's actions are on theirs.
    for (int spare = 1; spare < spec.actions; ++spare) parts.row->addSpacing(kTitleBarButton);
    if (!spec.ownTitle) {
        parts.title = titleBarTitle(owner, spec);
        if (spec.wraps) parts.row->addWidget(parts.title, 1);
        else parts.row->addWidget(parts.title, 1, Qt::AlignCenter);
    }
    // With no actions, a 48 px blank at the right balances the arrow. One action balances it
    // alone, and for three the loop above has put two blanks beside the arrow, 3 x 48 px on each
    // side.
    if (spec.actions == 0) parts.row->addSpacing(kTitleBarButton);
    if (column) column->addLayout(parts.row);
    return parts;
}

}  // namespace tavrix
