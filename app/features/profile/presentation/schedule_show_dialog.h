#pragma once

#include "core/state/provider_container.h"

#include <QDate>
#include <QString>

#include <functional>

class QDialog;
class QWidget;

namespace tavrix {

// "Agendar data": choose a show (first of the list at first) and a date (now at first; the picker
// offers today to today + 730 days), then "Confirmar" stores it and the next show is read again.
// Without shows nothing opens and `notice` gets "Nenhum setlist ainda". Answers the dialog, or
// null. A failed save leaves the dialog open.
QDialog* showScheduleShowDialog(QWidget* context, ProviderContainer& container,
                                std::function<void(const QString&)> notice);

// The picker's bounds for `today`.
QDate tavrixScheduleFirstDate(const QDate& today);
QDate tavrixScheduleLastDate(const QDate& today);

}  // namespace tavrix
