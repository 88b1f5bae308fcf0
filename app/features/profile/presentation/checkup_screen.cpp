/*
 * Builds the check-up page's frame once in the constructor and refills its body from scratch
 * whenever something it shows changes. The watch on the strings, the watch on the check-up report
 * and the refresh button all end in rebuild(), which reads the current state back from the
 * container instead of keeping a copy in the widget. It draws one of three bodies: a progress bar
 * while the report loads, a single word when there is no value, or the banner, the rows and the
 * notes. The title bar and the scroll area outlive a rebuild; only what sits in bodyLayout_ is
 * replaced.
 */
#include "features/profile/presentation/checkup_screen.h"

#include "core/router/app_router.h"
#include "core/shell/tavrix_page_stack.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_status_icons.h"
#include "design_system/tavrix_theme.h"
#include "design_system/tavrix_title_bar.h"
#include "features/profile/application/tavrix_checkup_providers.h"
#include "l10n/tavrix_locale_providers.h"
#include "page_kit/profile_widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavrix {

namespace {

// The error case leaves the switch and shares the final return, so a value outside the three
// enumerators also gets the block icon and no path ends without a result.
TavrixStatusIcon checkupIconFor(TavrixCheckupStatus status) {
    switch (status) {
    case TavrixCheckupStatus::ok:
        return TavrixStatusIcon::checkCircle;
    case TavrixCheckupStatus::warning:
        return TavrixStatusIcon::errorCircle;
    case TavrixCheckupStatus::error:
        break;
    }
    return TavrixStatusIcon::block;
}

QFrame* checkupBanner(QWidget* parent, TavrixCheckupStatus status, const TavrixCheckupTexts& texts) {
    const QColor colour = tavrixCheckupColour(status);
    auto* banner = new QFrame(parent);
    banner->setObjectName(QStringLiteral("checkupBanner"));
    banner->setAttribute(Qt::WA_StyledBackground);
    // The selector names the frame by its object name so that the border and fill stay off the
    // labels inside it. One status colour gives both: 10% opacity for the fill and 35% for the
    // border.
    banner->setStyleSheet(QStringLiteral("#checkupBanner { background: %1; border: 1px solid %2; border-radius: 12px; }")
                              .arg(tavrixCssRgba(colour, 0.10), tavrixCssRgba(colour, 0.35)));
    auto* line = new QHBoxLayout(banner);
    line->setContentsMargins(16, 14, 16, 14);
    auto* dot = new QLabel(QStringLiteral("●"), banner);
    dot->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    line->addWidget(dot);
    auto* word = new QLabel(banner);
    word->setObjectName(QStringLiteral("checkupBannerWord"));
    // Whatever is neither ok nor warning reads as a problem, the same fallback that checkupIconFor
    // uses, so the word and the row icons agree.
    const QString text = status == TavrixCheckupStatus::ok        ? texts.ready
                         : status == TavrixCheckupStatus::warning ? texts.attention
                                                                  : texts.problem;
    profileSetText(word, text);
    TavrixTheme::setTextRole(word, TavrixTextRole::labelLarge);
    word->setStyleSheet(QStringLiteral("color: %1; font-weight: 700; letter-spacing: 1.5px;").arg(colour.name()));
    line->addWidget(word, 1);
    return banner;
}

}  // namespace

CheckupScreen::CheckupScreen(ProviderContainer& container, AppRouter& router, QWidget* parent)
    : QWidget(parent), container_(container), router_(router) {
    setObjectName(QStringLiteral("tavrixPage"));
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    const TavrixTitleBar header =
        tavrixTitleBar(this, column, {.titleName = QStringLiteral("checkupTitle"), .actions = 1});
    connect(header.back, &QToolButton::clicked, this, [this] { tavrixPopPage(this); });
    title_ = header.title;
    refresh_ = new QToolButton(this);
    refresh_->setObjectName(QStringLiteral("checkupRefresh"));
    refresh_->setText(QStringLiteral("⟳"));
    refresh_->setToolTip(QStringLiteral("Atualizar"));
    refresh_->setAccessibleName(QStringLiteral("Atualizar"));
    refresh_->setFixedSize(48, 48);
    refresh_->setAutoRaise(true);
    refresh_->setStyleSheet(QStringLiteral("font-size: 22px;"));
    connect(refresh_, &QToolButton::clicked, this, [this] {
        // The report is invalidated before it is watched again, so the new subscription belongs to
        // the report made after the press. Assigning to reportWatch_ replaces the former
        // subscription, and the direct rebuild() shows the new state at once, without waiting for
        // a callback.
        container_.invalidate(tavrixCheckupReportProvider);
        reportWatch_ = tavrixWatchCheckupReport(container_, [this] { rebuild(); });
        rebuild();
    });
    header.row->addWidget(refresh_);

    auto page = tavrixCentredScrollPage(this, QStringLiteral("checkupScroll"), 760, 10);
    body_ = page.content;
    bodyLayout_ = page.column;
    column->addWidget(page.scroll, 1);

    // The watches are set up last because rebuild() uses title_, body_ and bodyLayout_ without
    // testing them for null. The call that follows fills the page for the first time.
    stringsWatch_ = container_.watch(tavrixStringsProvider, [this] { rebuild(); });
    reportWatch_ = tavrixWatchCheckupReport(container_, [this] { rebuild(); });
    rebuild();
}

void CheckupScreen::rebuild() {
    // takeAt() hands over the layout item but not the widget, which is still a child of body_ and
    // would stay on screen if it were not deleted too. deleteLater() leaves that to the event
    // loop, so a row button whose click is still being delivered is not destroyed under its own
    // signal. Stretches have no widget and lose only their item.
    while (QLayoutItem* item = bodyLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    const auto strings = container_.read(tavrixStringsProvider);
    const auto& texts = tavrixCheckupTexts(strings->locale());
    profileSetText(title_, texts.title);
    const auto report = tavrixCheckupReportOrFailure(container_);
    const auto& palette = TavrixTheme::dark().palette();
    // Loading is tested before the value, so a report that is loading shows the bar even if it
    // also carries a value.
    if (report->loading()) {
        auto* busy = new QProgressBar(body_);
        busy->setObjectName(QStringLiteral("checkupProgress"));
        busy->setAccessibleName(QStringLiteral("…"));
        // An equal minimum and maximum of 0 puts QProgressBar into its busy mode, which shows
        // activity without a percentage.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setMaximumWidth(240);
        bodyLayout_->addStretch(1);
        bodyLayout_->addWidget(busy, 0, Qt::AlignCenter);
        bodyLayout_->addStretch(1);
        return;
    }
    // Not loading and without a value means that the checks gave no report. The equal stretches
    // above and below keep the word in the vertical middle of the page.
    if (!report->value) {
        auto* word = new QLabel(body_);
        word->setObjectName(QStringLiteral("checkupFailed"));
        profileSetText(word, texts.problem);
        TavrixTheme::setTextRole(word, TavrixTextRole::headlineMedium);
        bodyLayout_->addStretch(1);
        bodyLayout_->addWidget(word, 0, Qt::AlignCenter);
        bodyLayout_->addStretch(1);
        return;
    }
    // Both early returns are behind us, so the value can be dereferenced from here on.
    bodyLayout_->addWidget(checkupBanner(body_, report->value->overall(), texts));
    for (const auto& item : report->value->items) {
        auto* row = new QFrame(body_);
        row->setObjectName(QStringLiteral("checkupRow"));
        row->setAttribute(Qt::WA_StyledBackground);
        row->setStyleSheet(QStringLiteral("#checkupRow { background: %1; border-radius: 10px; }").arg(palette.surface.name()));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(14, 10, 10, 10);
        line->setSpacing(12);
        auto* icon = new QLabel(row);
        icon->setPixmap(tavrixStatusIconPixmap(checkupIconFor(item.status), tavrixCheckupColour(item.status), 24,
                                               devicePixelRatioF()));
        // The pixmap carries no text, so the status word tells a screen reader what the icon
        // shows.
        icon->setAccessibleName(tavrixCheckupStatusWord(item.status));
        line->addWidget(icon, 0, Qt::AlignTop);
        auto* words = new QVBoxLayout;
        words->setSpacing(2);
        auto* label = new QLabel(row);
        label->setObjectName(QStringLiteral("checkupLabel"));
        label->setWordWrap(true);
        profileSetText(label, item.label);
        TavrixTheme::setTextRole(label, TavrixTextRole::bodyLarge);
        words->addWidget(label);
        if (item.detail) {
            auto* detail = new QLabel(row);
            detail->setObjectName(QStringLiteral("checkupDetail"));
            detail->setWordWrap(true);
            profileSetText(detail, *item.detail);
            TavrixTheme::setTextRole(detail, TavrixTextRole::bodyMedium);
            words->addWidget(detail);
        }
        line->addLayout(words, 1);
        if (item.resolvable) {
            auto* resolve = new QPushButton(row);
            resolve->setObjectName(QStringLiteral("checkupResolve"));
            profileSetText(resolve, texts.resolve);
            // The visible text is the same on each such button; adding the item's label tells them
            // apart for a screen reader.
            resolve->setAccessibleName(texts.resolve + QStringLiteral(": ") + item.label);
            resolve->setCursor(Qt::PointingHandCursor);
            resolve->setStyleSheet(tavrixAccentTextButtonStyle(palette.primary));
            // The lambda captures only `this`: `item` refers into a report held just for this
            // call, while the click comes later.
            connect(resolve, &QPushButton::clicked, this, [this] { router_.go(QStringLiteral("/settings")); });
            line->addWidget(resolve, 0, Qt::AlignVCenter);
        }
        bodyLayout_->addWidget(row);
    }
    // Several notes become one paragraph, so "A." and "B." read "A. B."; with no notes there is no
    // label and no gap.
    if (!report->value->notes.isEmpty()) {
        auto* note = new QLabel(body_);
        note->setObjectName(QStringLiteral("checkupNote"));
        note->setWordWrap(true);
        profileSetText(note, report->value->notes.join(QLatin1Char(' ')));
        TavrixTheme::setTextRole(note, TavrixTextRole::bodyMedium);
        note->setStyleSheet(QStringLiteral("font-style: italic;"));
        bodyLayout_->addWidget(note);
    }
    // The last stretch takes the spare height, which keeps a short list at the top.
    bodyLayout_->addStretch(1);
}

}  // namespace tavrix
