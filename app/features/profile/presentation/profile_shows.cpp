/*
 * Shows the musician's shows on the profile page: a card for the next one with its readiness, and
 * a short list of setlists whose rows open the songs sheet. The card and the list keep a fixed
 * frame and rebuild the part below the heading when a watched provider changes, clearing the old
 * widgets first. A row belongs to one show and only refreshes its texts. The next show's card also
 * moves its song count and check-up watches along with the show, and drops them when there is
 * none.
 */
#include "features/profile/presentation/profile_shows.h"

#include "core/router/app_router.h"
#include "core/shell/tavrix_page_stack.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_list_rows.h"
#include "design_system/tavrix_long_text.h"
#include "design_system/tavrix_status_icons.h"
#include "design_system/tavrix_tab_order.h"
#include "design_system/tavrix_theme.h"
#include "features/profile/application/tavrix_checkup_providers.h"
#include "features/profile/application/tavrix_profile_providers.h"
#include "features/profile/domain/tavrix_profile_dates.h"
#include "features/profile/presentation/all_setlists_screen.h"
#include "features/profile/presentation/checkup_screen.h"
#include "features/profile/presentation/schedule_show_dialog.h"
#include "l10n/tavrix_locale_providers.h"
#include "page_kit/profile_texts.h"
#include "page_kit/profile_widgets.h"
#include "page_kit/show_songs_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrix {

namespace {

// Shared by the song count, the dates in the rows and the button that prepares for the show.
const QColor kShowsOrange(0xFF, 0x6A, 0x2B);

// Rows may sit in nested layouts: their widgets go as well.
void showsClear(QLayout* layout) {
    // Ownership of the item passes to this loop. The widget outlives its item until the event loop
    // runs deleteLater(), hence the hiding.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        // A nested layout is its own layout item, so it has to be emptied before the delete below
        // frees it. The readiness lines of the next show's card are such layouts; without this
        // step their icons and labels would stay on the card.
        if (QLayout* inner = item->layout()) showsClear(inner);
        delete item;
    }
}

// The cast is unchecked, so the widget passed in must really be a QFrame, as both callers are.
QFrame* showsCard(QWidget* self, const QString& name) {
    self->setObjectName(name);
    self->setAttribute(Qt::WA_StyledBackground);
    self->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 16px; }")
                            .arg(name, TavrixTheme::dark().palette().surface.name()));
    return static_cast<QFrame*>(self);
}

}  // namespace

// A label the report does not contain counts as not ready, just like an item with any status other
// than ok.
bool tavrixReadinessStatusFor(const TavrixCheckupReport& report, const QString& label) {
    const TavrixCheckupItem* item = report.find(label);
    return item && item->status == TavrixCheckupStatus::ok;
}

// Sets up only the watches that do not depend on a show. Those for the song count and the check-up
// need an id and are made by watchShow() during rebuild().
NextShowCard::NextShowCard(ProviderContainer& container, AppRouter& router, QWidget* parent)
    : QFrame(parent), container_(container), router_(router) {
    showsCard(this, QStringLiteral("nextShowCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(8);
    title_ = profileSectionTitle(this, QStringLiteral("nextShowTitle"));
    column->addWidget(title_);
    body_ = new QWidget(this);
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    bodyLayout_->setSpacing(6);
    column->addWidget(body_);
    stringsWatch_ = container_.watch(tavrixStringsProvider, [this] { rebuild(); });
    nextWatch_ = container_.watch(tavrixNextShowProvider, [this] { rebuild(); });
    rebuild();
}

// Called on every rebuild with a show, but does its work only when the id changes. Without the
// check, each rebuild, including one started by these very watches, would replace them. The id is
// stored first, so a rebuild arriving while the watches are made would stop at the check.
void NextShowCard::watchShow(qint64 showId) {
    if (watchedShow_ == showId) return;
    watchedShow_ = showId;
    countWatch_ = container_.watch(tavrixShowSongCountProvider(container_, showId), [this] { rebuild(); });
    reportWatch_ = tavrixWatchCheckupReport(container_, [this] { rebuild(); });
}

// Ends in one of three states: loading, no show, or a show with its details. It starts by emptying
// the body, so each branch adds all it needs.
void NextShowCard::rebuild() {
    showsClear(bodyLayout_);
    const auto strings = container_.read(tavrixStringsProvider);
    const auto& texts = tavrixProfileTexts(strings->locale());
    const auto& palette = TavrixTheme::dark().palette();
    profileSetText(title_, texts.nextShowTitle);
    const auto next = container_.read(tavrixNextShowProvider);
    // While loading, a 40 pixel gap stands in for the content. Watches on an earlier show are left
    // alone, as it may come back unchanged.
    if (next->loading()) {
        bodyLayout_->addSpacing(40);
        return;
    }
    const bool haveShow = next->value && next->value->has_value();
    if (!haveShow) {
        // The id must be forgotten together with the watches. If show 7 went away and came back
        // with the id still stored, watchShow(7) would return early and the card would miss
        // changes to its song count and check-up.
        watchedShow_.reset();
        countWatch_.reset();
        reportWatch_.reset();
        auto* none = new QLabel(body_);
        none->setObjectName(QStringLiteral("nextShowNone"));
        profileSetText(none, texts.noShowScheduled);
        TavrixTheme::setTextRole(none, TavrixTextRole::bodyLarge);
        bodyLayout_->addWidget(none);
        // Scheduling is offered only when the provider has answered that there is no next show.
        // Without an answer the card shows just the text.
        if (next->value) {
            auto* schedule = profileOutlinedButton(body_, QStringLiteral("nextShowSchedule"), palette.mainText);
            profileSetText(schedule, texts.scheduleDate);
            connect(schedule, &QPushButton::clicked, this, [this] {
                showScheduleShowDialog(this, container_, [this](const QString& text) { emit notice(text); });
            });
            bodyLayout_->addWidget(schedule);
        }
        return;
    }
    const Show show = **next->value;
    // Comes before the reads below, so that the count and the report are already watched when
    // their first values are taken.
    watchShow(show.id);
    auto* name = new QLabel(body_);
    name->setObjectName(QStringLiteral("nextShowName"));
    name->setTextFormat(Qt::PlainText);
    tavrixSetBreakableText(name, show.name);
    TavrixTheme::setTextRole(name, TavrixTextRole::headlineMedium);
    bodyLayout_->addWidget(name);
    auto* date = new QLabel(body_);
    date->setObjectName(QStringLiteral("nextShowDate"));
    profileSetText(date, formatTavrixDate(*show.scheduledAt));
    TavrixTheme::setTextRole(date, TavrixTextRole::bodyMedium);
    bodyLayout_->addWidget(date);
    // The line is left out until the count is known; the watch on it then rebuilds the card with
    // the line in place.
    const auto count = container_.read(tavrixShowSongCountProvider(container_, show.id));
    if (count->value) {
        auto* songs = new QLabel(body_);
        songs->setObjectName(QStringLiteral("nextShowCount"));
        profileSetText(songs, texts.songCount(*count->value));
        TavrixTheme::setTextRole(songs, TavrixTextRole::bodyMedium);
        songs->setStyleSheet(QStringLiteral("color: %1;").arg(kShowsOrange.name()));
        bodyLayout_->addWidget(songs);
    }
    const auto report = tavrixCheckupReportOrFailure(container_);
    if (report->value) {
        const auto& checkup = tavrixCheckupTexts(strings->locale());
        // Items are looked up by their label, so the labels come from the check-up texts of the
        // current language and not from the texts shown on this card.
        const std::pair<QString, bool> lines[] = {
            {texts.setlistAvailable, tavrixReadinessStatusFor(*report->value, checkup.setlistLabel())},
            {texts.presetsAvailable, true},
            {texts.equipmentConfigured, tavrixReadinessStatusFor(*report->value, checkup.interfaceLabel())},
        };
        for (const auto& [text, ready] : lines) {
            auto* line = new QHBoxLayout;
            line->setSpacing(8);
            auto* icon = new QLabel(body_);
            // Only two looks are used here: whatever is not ready is drawn as a warning, even if
            // the check-up rated it differently.
            const auto status = ready ? TavrixCheckupStatus::ok : TavrixCheckupStatus::warning;
            // The pixmap is made for the screen's pixel ratio, so a size of 15 stays sharp on a
            // dense display.
            icon->setPixmap(tavrixStatusIconPixmap(ready ? TavrixStatusIcon::checkCircle : TavrixStatusIcon::errorCircle,
                                                   tavrixCheckupColour(status), 15, devicePixelRatioF()));
            // The icon says its status in words, as its shape and colour tell a screen reader
            // nothing.
            icon->setAccessibleName(tavrixCheckupStatusWord(status));
            line->addWidget(icon);
            auto* label = new QLabel(body_);
            label->setObjectName(QStringLiteral("nextShowReadiness"));
            label->setProperty("ready", ready);
            profileSetText(label, text);
            TavrixTheme::setTextRole(label, TavrixTextRole::bodyMedium);
            line->addWidget(label, 1);
            bodyLayout_->addLayout(line);
        }
    }
    auto* prepare = profileFilledButton(body_, QStringLiteral("nextShowPrepare"), kShowsOrange);
    profileSetText(prepare, texts.prepareForShow);
    connect(prepare, &QPushButton::clicked, this,
            [this] { tavrixPushPage(this, new CheckupScreen(container_, router_)); });
    bodyLayout_->addSpacing(4);
    bodyLayout_->addWidget(prepare);
    // Made when the show is known, it is reached where the card stands, not after the page's end.
    tavrixTabInReadingOrder({body_});
}

// The show is moved into show_, so the body must read show_ and not the parameter, which is left
// in a moved-from state. The router is not stored but captured by the click handler, and must
// outlive the row.
ProfileShowRow::ProfileShowRow(ProviderContainer& container, AppRouter& router, Show show, bool countWhileLoading,
                               QWidget* parent)
    : QFrame(parent), container_(container), show_(std::move(show)), countWhileLoading_(countWhileLoading) {
    setObjectName(QStringLiteral("showRow"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#showRow { background: %1; border-radius: 12px; }")
                      .arg(TavrixTheme::dark().palette().background.name()));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(14, 10, 10, 10);
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    auto* name = new TavrixElidedLabel(this);
    name->setObjectName(QStringLiteral("showRowName"));
    name->setWholeText(show_.name);
    TavrixTheme::setTextRole(name, TavrixTextRole::bodyLarge);
    name->setStyleSheet(QStringLiteral("font-weight: 700;"));
    words->addWidget(name);
    // A show without a date gets no date label at all, so the row is one line shorter.
    if (show_.scheduledAt) {
        auto* date = new QLabel(this);
        date->setObjectName(QStringLiteral("showRowDate"));
        profileSetText(date, formatTavrixDate(*show_.scheduledAt));
        TavrixTheme::setTextRole(date, TavrixTextRole::bodyMedium);
        date->setStyleSheet(QStringLiteral("color: %1;").arg(kShowsOrange.name()));
        words->addWidget(date);
    }
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("showRowCount"));
    TavrixTheme::setTextRole(count_, TavrixTextRole::bodyMedium);
    words->addWidget(count_);
    line->addLayout(words, 1);
    open_ = new QPushButton(this);
    open_->setObjectName(QStringLiteral("showRowOpen"));
    open_->setCursor(Qt::PointingHandCursor);
    open_->setStyleSheet(tavrixAccentTextButtonStyle(TavrixTheme::dark().palette().primary));
    connect(open_, &QPushButton::clicked, this, [this, &router] {
        showShowSongsSheet(this, container_, &router, show_.scheduledAt, show_.id, show_.name);
    });
    line->addWidget(open_);
    stringsWatch_ = container_.watch(tavrixStringsProvider, [this] { retranslate(); });
    // One watch is enough for the row's life, since its show is set here once. The next show's
    // card has to exchange its own.
    countWatch_ = container_.watch(tavrixShowSongCountProvider(container_, show_.id), [this] { retranslate(); });
    retranslate();
}

// Refreshes the count, the accessible description and the button without making new widgets. The
// name and the date keep what the constructor gave them.
void ProfileShowRow::retranslate() {
    const auto& texts = tavrixProfileTexts(container_.read(tavrixStringsProvider)->locale());
    const auto count = container_.read(tavrixShowSongCountProvider(container_, show_.id));
    QString text;
    // A known count wins, even during a reload. Without one, the waiting text appears only if the
    // row was made to show it; otherwise, and when the count could not be had, the text stays
    // empty.
    if (count->value) {
        text = texts.songCount(*count->value);
    } else if (count->loading() && countWhileLoading_) {
        text = kTavrixWaiting;
    }
    profileSetText(count_, text);
    // An empty label would still take up a line in the layout, so it is hidden.
    count_->setVisible(!text.isEmpty());
    tavrixExposeRow(this, show_.name, {show_.scheduledAt ? formatTavrixDate(*show_.scheduledAt) : QString(), text});
    profileSetText(open_, texts.open);
    open_->setAccessibleName(texts.open + QStringLiteral(": ") + show_.name);
}

// The heading stays, and rebuild() fills the rows on every change of the language or of the shows.
SetlistsSection::SetlistsSection(ProviderContainer& container, AppRouter& router, QWidget* parent)
    : QFrame(parent), container_(container), router_(router) {
    showsCard(this, QStringLiteral("setlistsSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(8);
    auto* heading = new QHBoxLayout;
    title_ = profileSectionTitle(this, QStringLiteral("setlistsTitle"));
    heading->addWidget(title_, 1);
    viewAll_ = new QPushButton(this);
    viewAll_->setObjectName(QStringLiteral("setlistsViewAll"));
    viewAll_->setCursor(Qt::PointingHandCursor);
    viewAll_->setStyleSheet(tavrixAccentTextButtonStyle(TavrixTheme::dark().palette().primary));
    connect(viewAll_, &QPushButton::clicked, this,
            [this] { tavrixPushPage(this, new AllSetlistsScreen(container_, router_)); });
    heading->addWidget(viewAll_);
    column->addLayout(heading);
    auto* host = new QWidget(this);
    rows_ = new QVBoxLayout(host);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(8);
    column->addWidget(host);
    stringsWatch_ = container_.watch(tavrixStringsProvider, [this] { rebuild(); });
    showsWatch_ = container_.watch(showsProvider, [this] { rebuild(); });
    rebuild();
}

void SetlistsSection::rebuild() {
    showsClear(rows_);
    const auto& texts = tavrixProfileTexts(container_.read(tavrixStringsProvider)->locale());
    profileSetText(title_, texts.mySetlists);
    profileSetText(viewAll_, texts.viewAll);
    viewAll_->setAccessibleName(texts.viewAll + QStringLiteral(": ") + texts.mySetlists);
    const auto shows = container_.read(showsProvider);
    // With nothing loaded only the heading is shown. The "no setlists" text would claim something
    // not yet known.
    if (!shows->value) return;
    QWidget* host = rows_->parentWidget();
    if (shows->value->empty()) {
        auto* none = new QLabel(host);
        none->setObjectName(QStringLiteral("setlistsNone"));
        profileSetText(none, texts.noSetlistsYet);
        TavrixTheme::setTextRole(none, TavrixTextRole::bodyMedium);
        rows_->addWidget(none);
        return;
    }
    // Sorted before the cut, so the limit of three keeps the first ones in upcoming order: of five
    // shows, the last two in that order are left to the "view all" page.
    const auto ordered = sortShowsByUpcoming(*shows->value);
    for (std::size_t i = 0; i < ordered.size() && i < 3; ++i) {
        // The false keeps the count line out of sight until the number is there, instead of
        // showing the waiting text.
        rows_->addWidget(new ProfileShowRow(container_, router_, ordered[i], false, host));
    }
    // The rows are new after each rebuild, so their buttons have to be put into the tab order
    // again.
    tavrixTabInReadingOrder({host});
}

}  // namespace tavrix
