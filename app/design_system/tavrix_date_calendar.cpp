/*
 * Builds a month calendar in the dark theme in one pass: locale and headers first, then text
 * formats and a style sheet, then the names and icons of the navigation buttons. Header and
 * weekend colours are set through text formats, the bar, menus and grid through the style sheet.
 * The buttons are reached by the object names Qt gives them inside the widget. After the return, a
 * connection to page changes keeps the month and year names current.
 */
#include "design_system/tavrix_date_calendar.h"

#include "design_system/tavrix_icons.h"
#include "design_system/tavrix_theme.h"

#include <QCalendarWidget>
#include <QTextCharFormat>
#include <QToolButton>
#include <QTransform>

namespace tavrix {

QLocale tavrixAppLocale() { return QLocale(QLocale::Portuguese, QLocale::Brazil); }

// The parent owns the calendar; with a null parent the caller must delete it.
QCalendarWidget* tavrixDateCalendar(QWidget* parent, const QLocale& locale, const QString& previousMonth,
                                    const QString& nextMonth) {
    const TavrixPalette& p = TavrixTheme::dark().palette();
    auto* calendar = new QCalendarWidget(parent);
    calendar->setLocale(locale);
    // Brazilian Portuguese starts the week on Sunday, another locale may start it on Monday.
    calendar->setFirstDayOfWeek(locale.firstDayOfWeek());
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
    calendar->setGridVisible(false);
    calendar->setMinimumSize(360, 300);
    // Weekends in the toolkit's red and the header on a light band read as another program's.
    QTextCharFormat header;
    header.setForeground(p.secondaryText);
    header.setBackground(p.surface);
    calendar->setHeaderTextFormat(header);
    QTextCharFormat day;
    day.setForeground(p.mainText);
    // Qt keeps its weekend colour in these two weekday formats, so both days have to be replaced
    // to match the rest.
    for (Qt::DayOfWeek weekend : {Qt::Saturday, Qt::Sunday}) calendar->setWeekdayTextFormat(weekend, day);
    // All seven values go into one arg() call, in the order of their numbers: %3 is the primary
    // colour at 16% opacity for hover, %5 serves both the spin box edge and disabled days. A new
    // colour goes at the end, or the numbers in the sheet shift.
    calendar->setStyleSheet(
        QStringLiteral("QCalendarWidget QWidget#qt_calendar_navigationbar { background: %1; }"
                       " QCalendarWidget QToolButton { color: %2; background: transparent; border: none;"
                       " border-radius: 8px; padding: 6px 10px; font-size: 15px; font-weight: 600; }"
                       " QCalendarWidget QToolButton:hover { background: %3; }"
                       " QCalendarWidget QToolButton::menu-indicator { image: none; width: 0; }"
                       " QCalendarWidget QMenu { background: %1; color: %2; }"
                       " QCalendarWidget QMenu::item:selected { background: %3; }"
                       " QCalendarWidget QSpinBox { background: %4; color: %2; border: 1px solid %5;"
                       " border-radius: 6px; selection-background-color: %6; selection-color: %7; }"
                       " QCalendarWidget QAbstractItemView { background: %4; color: %2; outline: 0;"
                       " selection-background-color: %6; selection-color: %7; }"
                       " QCalendarWidget QAbstractItemView:disabled { color: %5; }")
            .arg(tavrixCssRgb(p.surface), tavrixCssRgb(p.mainText), tavrixCssRgba(p.primary, 0.16),
                 tavrixCssRgb(p.background), tavrixCssRgb(p.secondaryText), tavrixCssRgb(p.primary),
                 tavrixCssRgb(p.onPrimary)));
    // The month arrows come unnamed, drawn dark on dark.
    const QPixmap next = tavrixIconPixmap(TavrixIcon::chevronRight, p.mainText, 24);
    for (auto* button : calendar->findChildren<QToolButton*>()) {
        if (button->objectName() == QStringLiteral("qt_calendar_prevmonth")) {
            button->setAccessibleName(previousMonth);
            button->setToolTip(previousMonth);
            // Scaling x by -1 mirrors the right chevron into a left one, so both arrows share one
            // drawing.
            button->setIcon(QIcon(next.transformed(QTransform().scale(-1, 1))));
        } else if (button->objectName() == QStringLiteral("qt_calendar_nextmonth")) {
            button->setAccessibleName(nextMonth);
            button->setToolTip(nextMonth);
            button->setIcon(QIcon(next));
        }
    }
    // The month and year buttons are named by what they show, on every page turned.
    const auto nameShownPage = [calendar] {
        for (auto* button : calendar->findChildren<QToolButton*>()) {
            if (button->objectName() == QStringLiteral("qt_calendar_monthbutton") ||
                button->objectName() == QStringLiteral("qt_calendar_yearbutton")) {
                button->setAccessibleName(button->text());
            }
        }
    };
    // The signal comes only when the page changes, so the first page is named by hand.
    nameShownPage();
    QObject::connect(calendar, &QCalendarWidget::currentPageChanged, calendar, nameShownPage);
    return calendar;
}

}  // namespace tavrix
