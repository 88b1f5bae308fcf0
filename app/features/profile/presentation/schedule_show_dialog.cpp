/*
 * Builds a modal dialog that pairs one stored show with a date and saves that date through the
 * show repository. The show list is read once, when the dialog opens, and the combo box's index
 * points into that copy. A small heap object shared by the handlers carries the chosen index and
 * moment from the widgets to the confirm step. A successful save invalidates the next-show
 * provider and then closes the dialog; a failed one enables the confirm button again for another
 * try.
 */
#include "features/profile/presentation/schedule_show_dialog.h"

#include "design_system/tavrix_control_styles.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_date_calendar.h"
#include "design_system/tavrix_theme.h"
#include "features/profile/application/tavrix_profile_providers.h"
#include "features/songs/application/song_library_providers.h"
#include "features/songs/infrastructure/song_library_repositories.h"
#include "l10n/tavrix_locale_providers.h"
#include "page_kit/profile_texts.h"
#include "page_kit/profile_widgets.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <vector>

namespace tavrix {

QDate tavrixScheduleFirstDate(const QDate& today) { return today; }
// QCalendarWidget includes both ends of its range, so with the first date above 731 days can be
// picked.
QDate tavrixScheduleLastDate(const QDate& today) { return today.addDays(730); }

namespace {

// Day, month and year without leading zeros: day 5 of month 3 gives "5/3/" and the year. The order
// is the same in each language.
QString scheduleButtonText(const QDateTime& moment) {
    const QDate date = moment.date();
    return QStringLiteral("%1/%2/%3").arg(date.day()).arg(date.month()).arg(date.year());
}

// The calendar speaks the profile's language.
QLocale profileCalendarLocale(TavrixLocale locale) {
    switch (locale) {
    case TavrixLocale::pt: return tavrixAppLocale();
    case TavrixLocale::en: return QLocale(QLocale::English, QLocale::UnitedStates);
    case TavrixLocale::fr: return QLocale(QLocale::French, QLocale::France);
    case TavrixLocale::es: return QLocale(QLocale::Spanish, QLocale::Spain);
    }
    // Reached only by a value that is none of the enumerators. As the switch has no default label,
    // compilers can warn when a new locale lacks a case.
    return tavrixAppLocale();
}

}  // namespace

QDialog* showScheduleShowDialog(QWidget* context, ProviderContainer& container,
                                std::function<void(const QString&)> notice) {
    const auto strings = container.read(tavrixStringsProvider);
    const auto& texts = tavrixProfileTexts(strings->locale());
    const auto listed = container.read(showsProvider);
    // A provider state without a value counts as an empty list and takes the same way out as
    // having no shows.
    const std::vector<Show> shows = listed->value.value_or(std::vector<Show>());
    if (shows.empty()) {
        if (notice) notice(texts.noSetlistsYet);
        return nullptr;
    }
    // What the handlers share. `show` indexes `shows`, and `moment` begins as the present date and
    // time, so confirming without opening the calendar stores the current time of day too.
    struct Choice {
        std::size_t show = 0;
        QDateTime moment = QDateTime::currentDateTime();
    };
    // Held by shared_ptr because the handlers run after this function has returned.
    auto choice = std::make_shared<Choice>();

    auto* dialog = new QDialog(context);
    // Closing deletes the dialog, so the returned pointer is valid only until then.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("scheduleShowDialog"));
    dialog->setWindowTitle(texts.scheduleDate);
    dialog->setMinimumWidth(420);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    auto* heading = new QLabel(dialog);
    profileSetText(heading, texts.scheduleDate);
    TavrixTheme::setTextRole(heading, TavrixTextRole::labelLarge);
    layout->addWidget(heading);
    auto* picker = new TavrixComboBox(dialog);
    picker->setObjectName(QStringLiteral("scheduleShowChoice"));
    picker->setAccessibleName(texts.mySetlists);
    // Items go in with the order of `shows`, which is what makes the combo index usable as an
    // index into it.
    for (const Show& show : shows) picker->addItem(show.name);
    layout->addWidget(picker);
    const auto& palette = TavrixTheme::dark().palette();
    auto* dateButton = profileOutlinedButton(dialog, QStringLiteral("scheduleDateButton"), palette.mainText);
    profileSetText(dateButton, scheduleButtonText(choice->moment));
    layout->addWidget(dateButton);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(dialog);
    cancel->setObjectName(QStringLiteral("scheduleCancel"));
    profileSetText(cancel, strings->cancel());
    cancel->setStyleSheet(tavrixAccentTextButtonStyle(palette.mainText));
    auto* confirm = new QPushButton(dialog);
    confirm->setObjectName(QStringLiteral("scheduleConfirm"));
    profileSetText(confirm, strings->confirm());
    confirm->setStyleSheet(tavrixAccentFilledButtonStyle(palette.primary));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);

    // Index -1 means that nothing is selected; the earlier choice then stays, so `show` remains a
    // valid index.
    QObject::connect(picker, &QComboBox::currentIndexChanged, dialog, [choice](int index) {
        if (index >= 0) choice->show = static_cast<std::size_t>(index);
    });
    // A new calendar is built for each click, so its range counts from the day of the click and it
    // opens on the date chosen last.
    QObject::connect(dateButton, &QPushButton::clicked, dialog, [dialog, dateButton, choice, locale = strings->locale()] {
        auto* calendarDialog = new QDialog(dialog);
        calendarDialog->setAttribute(Qt::WA_DeleteOnClose);
        calendarDialog->setObjectName(QStringLiteral("scheduleDatePicker"));
        auto* column = new QVBoxLayout(calendarDialog);
        const auto& names = tavrixProfileTexts(locale);
        auto* calendar = tavrixDateCalendar(calendarDialog, profileCalendarLocale(locale), names.previousMonth, names.nextMonth);
        calendar->setObjectName(QStringLiteral("scheduleCalendar"));
        const QDate today = QDate::currentDate();
        calendar->setDateRange(tavrixScheduleFirstDate(today), tavrixScheduleLastDate(today));
        calendar->setSelectedDate(choice->moment.date());
        column->addWidget(calendar);
        // QCalendarWidget emits this on Enter or a double-click, so paging through months or
        // clicking a day once does not commit a date.
        QObject::connect(calendar, &QCalendarWidget::activated, calendarDialog,
                         [calendarDialog, dateButton, choice](const QDate& date) {
                             // A picked date is stored as midnight local time, replacing the time
                             // of day that `moment` began with.
                             choice->moment = QDateTime(date, QTime(0, 0));
                             profileSetText(dateButton, scheduleButtonText(choice->moment));
                             calendarDialog->accept();
                         });
        calendarDialog->open();
    });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QPointer<ProviderContainer> owner(&container);
    // `shows` is captured by value, so the index still names the same show if the provider's list
    // changes while the dialog is open.
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, owner, shows, choice, confirm] {
        if (!owner) return;
        // Stays disabled until the repository answers, so a second click cannot start another
        // save.
        confirm->setEnabled(false);
        QPointer<QDialog> guard(dialog);
        owner->read(showRepositoryProvider)
            ->updateScheduledAt(shows[choice->show].id, choice->moment, [guard, owner, confirm](SongResult<SongNone> done) {
                // Comes before the check of the dialog: the user may have closed it during the
                // save, and the next show has to be read again all the same. `confirm` is a child
                // of the dialog and is touched only after that check.
                if (owner && done.ok()) owner->invalidate(tavrixNextShowProvider);
                if (!guard) return;
                if (done.ok()) {
                    guard->accept();
                } else {
                    confirm->setEnabled(true);
                }
            });
    });
    dialog->open();
    return dialog;
}

}  // namespace tavrix
