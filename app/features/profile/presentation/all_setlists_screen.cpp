/*
 * Shows a scrolling list of shows that is thrown away and built again when the strings or the
 * shows change. The constructor lays out the fixed frame and starts two watches that both lead to
 * rebuild(). rebuild() empties the column and fills it by the state of the shows: a busy bar, a
 * line for an empty list, or one row for each show.
 */
#include "features/profile/presentation/all_setlists_screen.h"

#include "core/shell/tavrix_page_stack.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_theme.h"
#include "design_system/tavrix_title_bar.h"
#include "features/profile/domain/tavrix_profile_dates.h"
#include "features/profile/presentation/profile_shows.h"
#include "features/songs/application/song_library_providers.h"
#include "l10n/tavrix_locale_providers.h"
#include "page_kit/profile_texts.h"
#include "page_kit/profile_widgets.h"

#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavrix {

AllSetlistsScreen::AllSetlistsScreen(ProviderContainer& container, AppRouter& router, QWidget* parent)
    : QWidget(parent), container_(container), router_(router) {
    setObjectName(QStringLiteral("tavrixPage"));
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    const TavrixTitleBar header = tavrixTitleBar(this, column, {.titleName = QStringLiteral("allSetlistsTitle")});
    connect(header.back, &QToolButton::clicked, this, [this] { tavrixPopPage(this); });
    title_ = header.title;
    auto page = tavrixCentredScrollPage(this, QStringLiteral("allSetlistsScroll"), 760, 10);
    body_ = page.content;
    bodyLayout_ = page.column;
    column->addWidget(page.scroll, 1);
    // The watches start after title_, body_ and bodyLayout_ are set, because rebuild() uses all
    // three without a null test. The direct call below fills the page for the first time.
    stringsWatch_ = container_.watch(tavrixStringsProvider, [this] { rebuild(); });
    showsWatch_ = container_.watch(showsProvider, [this] { rebuild(); });
    rebuild();
}

void AllSetlistsScreen::rebuild() {
    // takeAt() hands over the layout item, which is deleted here. Its widget is a separate object
    // and goes through deleteLater(), so one that is still handling an event is not destroyed
    // under it.
    while (QLayoutItem* item = bodyLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    const auto& texts = tavrixProfileTexts(container_.read(tavrixStringsProvider)->locale());
    profileSetText(title_, texts.mySetlists);
    const auto shows = container_.read(showsProvider);
    if (shows->loading()) {
        auto* busy = new QProgressBar(body_);
        busy->setAccessibleName(kTavrixWaiting);
        // Equal ends give a moving bar with no measured progress.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setMaximumWidth(240);
        bodyLayout_->addStretch(1);
        bodyLayout_->addWidget(busy, 0, Qt::AlignCenter);
        bodyLayout_->addStretch(1);
        return;
    }
    // With neither a load running nor a value, only the page title is shown.
    if (!shows->value) return;
    if (shows->value->empty()) {
        auto* none = new QLabel(body_);
        none->setObjectName(QStringLiteral("allSetlistsNone"));
        profileSetText(none, texts.noSetlistsYet);
        TavrixTheme::setTextRole(none, TavrixTextRole::bodyLarge);
        bodyLayout_->addStretch(1);
        bodyLayout_->addWidget(none, 0, Qt::AlignCenter);
        bodyLayout_->addStretch(1);
        return;
    }
    for (const Show& show : sortShowsByUpcoming(*shows->value)) {
        bodyLayout_->addWidget(new ProfileShowRow(container_, router_, show, true, body_));
    }
    // Takes up the spare height, so that a few rows stay together at the top.
    bodyLayout_->addStretch(1);
}

}  // namespace tavrix
