#pragma once

#include <QLocale>
#include <QString>

class QCalendarWidget;
class QWidget;

namespace tavrix {

// The app's month calendar: month and day names in `locale` (the app's Portuguese unless a page
// speaks another language), its first day of the week, no week numbers, the theme's colours, and
// the month arrows named for screen readers.
QLocale tavrixAppLocale();
QCalendarWidget* tavrixDateCalendar(QWidget* parent, const QLocale& locale = tavrixAppLocale(),
                                    const QString& previousMonth = QStringLiteral("Mês anterior"),
                                    const QString& nextMonth = QStringLiteral("Próximo mês"));

}  // namespace tavrix
