/*
 * Builds a form for a new show above the list of existing ones, and turns button presses into
 * calls on the show repository or the active show id. The methods that write never touch the rows:
 * watches on the shows and on the active id both run refreshShows, which clears the list and draws
 * it again from what the providers hold. Creating or choosing a show also leaves the page, while
 * dating and duplicating stay on it. A date picked for the new show waits in newShowDate_ until
 * createShow reads it.
 */
#include "features/songs/presentation/song_shows_page.h"

#include "core/shell/tavrix_page_stack.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_list_rows.h"
#include "design_system/tavrix_long_text.h"
#include "design_system/tavrix_theme.h"
#include "features/songs/application/song_library_providers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavrix {

SongShowsPage::SongShowsPage(ProviderContainer& container, SongDatePicker pickDate, std::function<QDate()> today,
                             QWidget* parent)
    : QWidget(parent), container_(container), pickDate_(std::move(pickDate)), today_(std::move(today)) {
    setObjectName(QStringLiteral("tavrixPage"));
    // Calling an empty std::function throws, so a caller that passes none gets the calendar picker
    // here and the system date below.
    if (!pickDate_) pickDate_ = pickSongDateInCalendar;
    if (!today_) today_ = [] { return QDate::currentDate(); };
    const auto& palette = TavrixTheme::dark().palette();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    addSongPageHeader(this, outer, QStringLiteral("SHOWS"));

    auto page = tavrixCentredScrollPage(this, QStringLiteral("songShowsScroll"), 720, 12);
    outer->addWidget(page.scroll, 1);
    auto* intro = new QLabel(QString::fromUtf8("Crie o cenário de músicas que você vai tocar"), page.content);
    intro->setWordWrap(true);
    TavrixTheme::setTextRole(intro, TavrixTextRole::bodyLarge);
    page.column->addWidget(intro);
    nameField_ = new QLineEdit(page.content);
    nameField_->setObjectName(QStringLiteral("songShowNameField"));
    nameField_->setPlaceholderText(QStringLiteral("Nome do novo Show (ex.: Banda Alpha)"));
    nameField_->setAccessibleName(nameField_->placeholderText());
    nameField_->setMinimumHeight(44);
    page.column->addWidget(nameField_);
    dateButton_ = new QPushButton(QStringLiteral("Data do show (opcional)"), page.content);
    dateButton_->setObjectName(QStringLiteral("songShowDateButton"));
    dateButton_->setAccessibleName(dateButton_->text());
    dateButton_->setMinimumHeight(44);
    dateButton_->setStyleSheet(tavrixOutlinedButtonStyle(palette.secondaryText));
    connect(dateButton_, &QPushButton::clicked, this, &SongShowsPage::pickNewShowDate);
    page.column->addWidget(dateButton_);
    createButton_ = new QPushButton(QStringLiteral("CRIAR SHOW"), page.content);
    createButton_->setObjectName(QStringLiteral("songCreateShow"));
    createButton_->setAccessibleName(createButton_->text());
    createButton_->setProperty("raised", true);
    connect(createButton_, &QPushButton::clicked, this, &SongShowsPage::createShow);
    // Enter in the name field takes the same path as the button, so both meet the empty-name check
    // in createShow.
    connect(nameField_, &QLineEdit::returnPressed, this, &SongShowsPage::createShow);
    page.column->addWidget(createButton_);
    page.column->addSpacing(12);
    list_ = new QWidget(page.content);
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(8);
    page.column->addWidget(list_);
    page.column->addStretch(1);

    // The watches come last because refreshShows fills listLayout_, which has to exist by then.
    // The direct call draws the present state without waiting for a change.
    showsWatch_ = container_.watch(showsProvider, [this] { refreshShows(); });
    activeWatch_ = container_.watch(activeShowIdProvider, [this] { refreshShows(); });
    refreshShows();
}

// Start of the previous calendar year: on 10 May 2024 the earliest day offered is 1 January 2023.
QDate SongShowsPage::firstDay() const { return QDate(today_().year() - 1, 1, 1); }
// Counted in days, not calendar years: 10 May 2024 gives 10 May 2026, but a span that holds a 29
// February ends one day earlier in the calendar.
QDate SongShowsPage::lastDay() const { return today_().addDays(730); }

// Searches by object name below list_, so the name set in refreshShows must match. Rows already
// replaced are not found, because refreshShows takes them out of list_ at once.
QList<QPushButton*> SongShowsPage::showButtons() const {
    return list_->findChildren<QPushButton*>(QStringLiteral("songShowRow"));
}

void SongShowsPage::pickNewShowDate() {
    // Opens on the date picked before, or on today the first time. A cancelled pick keeps the
    // earlier date and label.
    const auto picked = pickDate_(this, firstDay(), lastDay(), newShowDate_.value_or(today_()));
    if (!picked) return;
    newShowDate_ = *picked;
    dateButton_->setText(songDateText(*picked));
    dateButton_->setAccessibleName(dateButton_->text());
}

void SongShowsPage::createShow() {
    const QString name = nameField_->text().trimmed();
    // A name of spaces only counts as empty: nothing is created and the page stays open.
    if (name.isEmpty()) return;
    std::optional<QDateTime> when;
    // The show's date is stored as midnight local time. Without a pick, `when` stays empty instead
    // of falling back to today.
    if (newShowDate_) when = QDateTime(*newShowDate_, QTime(0, 0));
    // The answer may come after the page is gone. The container is therefore captured on its own,
    // so the new show still becomes active, and only the pop depends on the page. The container
    // has to outlive the request.
    QPointer<SongShowsPage> self(this);
    ProviderContainer* container = &container_;
    container_.read(showRepositoryProvider)->createShow(name, when, [self, container](SongResult<Show> result) {
        if (!result.ok()) return;
        container->read(activeShowIdProvider)->select(result.value().id);
        if (self) tavrixPopPage(self);
    });
}

void SongShowsPage::selectShow(qint64 showId) {
    // This can redraw the list while the clicked row's button is still emitting its signal, which
    // is why refreshShows deletes old rows later and not on the spot.
    container_.read(activeShowIdProvider)->select(showId);
    tavrixPopPage(this);
}

void SongShowsPage::changeShowDate(qint64 showId) {
    // The picker opens on the show's own date, or on today if the show has none, is not found or
    // the list has no value yet.
    QDate shown = today_();
    if (const auto& shows = container_.read(showsProvider)->value) {
        for (const Show& show : *shows) {
            if (show.id == showId && show.scheduledAt) shown = show.scheduledAt->date();
        }
    }
    const auto picked = pickDate_(this, firstDay(), lastDay(), shown);
    if (!picked) return;
    // The row is not changed here: it shows the new date when refreshShows next reads the
    // provider.
    container_.read(showRepositoryProvider)->updateScheduledAt(showId, QDateTime(*picked, QTime(0, 0)), [](SongResult<SongNone>) {});
}

void SongShowsPage::duplicateShow(qint64 showId) {
    container_.read(showRepositoryProvider)->duplicateShow(showId, [](SongResult<Show>) {});
}

// Shows one of four states, tested in this order: loading, error, no shows, rows. The value is
// dereferenced only once the first two are ruled out.
void SongShowsPage::refreshShows() {
    // takeAt hands over the layout item but not its widget, so each is disposed of separately. It
    // returns null once the layout is empty, which ends the loop.
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        if (QWidget* gone = item->widget()) {
            gone->hide();
            // Leaves list_ immediately, while the deletion waits for the event loop, so a button
            // or menu whose own signal led here stays valid until it returns.
            gone->setParent(nullptr);
            gone->deleteLater();
        }
        delete item;
    }
    const auto& palette = TavrixTheme::dark().palette();
    const auto shows = container_.read(showsProvider);
    if (shows->loading()) {
        auto* busy = new QProgressBar(list_);
        // An equal minimum and maximum make the bar a moving busy indicator with no percentage.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setAccessibleName(QStringLiteral("Carregando"));
        listLayout_->addWidget(busy);
        return;
    }
    if (!shows->error.isEmpty()) {
        auto* error = new QLabel(QStringLiteral("Erro: ") + shows->error, list_);
        error->setWordWrap(true);
        error->setStyleSheet(QStringLiteral("color: %1;").arg(palette.error.name()));
        listLayout_->addWidget(error);
        return;
    }
    // With no shows even the heading is left out.
    if (shows->value->empty()) return;
    auto* heading = tavrixSectionHeader(list_, QStringLiteral("SHOWS EXISTENTES"));
    listLayout_->addWidget(heading);
    const auto active = container_.read(activeShowIdProvider)->state();
    for (const Show& show : *shows->value) {
        auto* row = new QWidget(list_);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        QStringList lines{show.name};
        if (show.scheduledAt) lines << songDateText(show.scheduledAt->date());
        auto* button = new TavrixElidedButton(lines, 24, row);
        button->setObjectName(QStringLiteral("songShowRow"));
        // A dated row has a second text line and needs the extra height.
        button->setMinimumHeight(show.scheduledAt ? 56 : 44);
        // With no active show, no row is marked.
        const bool isActive = active && *active == show.id;
        // On screen, colour and weight mark the active show; a screen reader gets it as a word,
        // next to the date.
        tavrixExposeRow(button, show.name,
                        {show.scheduledAt ? songDateText(show.scheduledAt->date()) : QString(),
                         isActive ? QStringLiteral("selecionado") : QString()});
        button->setProperty("activeShow", isActive);
        button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 6px 12px; background: %1;"
                                             " border: none; border-radius: 8px; color: %2; font-weight: %3; }")
                                  .arg(palette.surface.name(), isActive ? palette.primary.name() : palette.mainText.name(),
                                       isActive ? QStringLiteral("700") : QStringLiteral("400")));
        // Copied because `show` refers into the provider's list, which the row's handlers may
        // outlive.
        const qint64 id = show.id;
        connect(button, &QPushButton::clicked, this, [this, id] { selectShow(id); });
        rowLayout->addWidget(button, 1);
        auto* more = new QToolButton(row);
        more->setObjectName(QStringLiteral("songShowMenu"));
        more->setText(QStringLiteral("⋮"));
        more->setToolTip(QString::fromUtf8("Opções do show"));
        // Each show's menu does its own show's work: a screen reader tells them apart by the show.
        more->setAccessibleName(more->toolTip() + QStringLiteral(": ") + show.name);
        more->setMinimumSize(40, 40);
        // A press opens the menu straight away, as the button has no action of its own.
        more->setPopupMode(QToolButton::InstantPopup);
        more->setAutoRaise(true);
        more->setStyleSheet(QStringLiteral("QToolButton { font-size: 18px; color: %1; }"
                                           " QToolButton::menu-indicator { image: none; }")
                                .arg(palette.mainText.name()));
        // setMenu does not take ownership; as a child of the button the menu is deleted together
        // with its row.
        auto* menu = new QMenu(more);
        menu->addAction(QStringLiteral("Definir/mudar data"), this, [this, id] { changeShowDate(id); });
        menu->addAction(QStringLiteral("Duplicar"), this, [this, id] { duplicateShow(id); });
        more->setMenu(menu);
        rowLayout->addWidget(more);
        listLayout_->addWidget(row);
    }
}

}  // namespace tavrix
