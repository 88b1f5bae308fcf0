#pragma once

#include "features/songs/domain/song_library_records.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace tavrix {

// The profile's short date forms, its show order and the backup file's time texts.

// `_two`: n in decimal, padded with "0" to at least two characters.
QString tavrixTwoDigits(int n);
// dd/MM/yyyy in the value's own zone, the year without leading zeros.
QString formatTavrixDate(const QDateTime& d);
// `todayWord` + " • " + HH:mm when d falls on `today` (the current local date by default), else
// formatTavrixDate.
QString formatTavrixDateTime(const QDateTime& d, const QString& todayWord, std::optional<QDate> today = std::nullopt);
// Scheduled shows earliest first (past ones included), then the undated ones in input order.
std::vector<Show> sortShowsByUpcoming(const std::vector<Show>& shows);

// Local time without a zone: yyyy-MM-ddTHH:mm:ss.mmm, plus three microsecond digits when
// `micros` (0-999, the part below the millisecond) is not zero.
QString tavrixIsoText(const QDateTime& local, int micros = 0);
// The form above, with or without the microsecond digits, optionally followed by "Z" or
// "±hh:mm" (read as that instant, in local time); none for anything else. The microsecond
// digits are dropped: the app's times carry milliseconds.
std::optional<QDateTime> parseTavrixIsoStrict(const QString& text);
// The strict form, else any ISO 8601 text Qt reads (a date alone included); none otherwise.
std::optional<QDateTime> parseTavrixIsoLenient(const QString& text);

}  // namespace tavrix
