/*
 * Formats dates for display, orders shows by schedule, and converts times to and from ISO text.
 * The writer emits local time with no zone marker, and the strict parser reads unmarked text back
 * as local time, so the two must agree on the form. The lenient parser tries the strict one first
 * and falls back to Qt's own ISO readers.
 */
#include "features/profile/domain/tavrix_profile_dates.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

namespace tavrix {

QString tavrixTwoDigits(int n) {
    return QString::number(n).rightJustified(2, QLatin1Char('0'));
}

QString formatTavrixDate(const QDateTime& d) {
    const QDate date = d.date();
    return tavrixTwoDigits(date.day()) + QLatin1Char('/') + tavrixTwoDigits(date.month()) + QLatin1Char('/') +
           QString::number(date.year());
}

QString formatTavrixDateTime(const QDateTime& d, const QString& todayWord, std::optional<QDate> today) {
    const QDate current = today.value_or(QDate::currentDate());
    // Compares d's date in its own zone, without converting it: a UTC value is matched by its UTC
    // day.
    if (d.date() != current) return formatTavrixDate(d);
    const QTime time = d.time();
    return todayWord + QStringLiteral(" • ") + tavrixTwoDigits(time.hour()) + QLatin1Char(':') +
           tavrixTwoDigits(time.minute());
}

std::vector<Show> sortShowsByUpcoming(const std::vector<Show>& shows) {
    std::vector<Show> dated;
    std::vector<Show> undated;
    for (const Show& show : shows) (show.scheduledAt ? dated : undated).push_back(show);
    // Each entry here has a scheduledAt, so the comparator may dereference it; the stable sort
    // keeps shows with equal times in input order.
    std::stable_sort(dated.begin(), dated.end(),
                     [](const Show& a, const Show& b) { return *a.scheduledAt < *b.scheduledAt; });
    dated.insert(dated.end(), undated.begin(), undated.end());
    return dated;
}

QString tavrixIsoText(const QDateTime& local, int micros) {
    QString text = local.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // The cap keeps the suffix at three digits, as the strict parser requires: 7 gives "007", 1500
    // gives "999".
    if (micros > 0) text += QString::number(std::min(micros, 999)).rightJustified(3, QLatin1Char('0'));
    return text;
}

std::optional<QDateTime> parseTavrixIsoStrict(const QString& text) {
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{3})(\d{3})?(Z|[+-]\d{2}:\d{2})?$)"));
    const auto match = form.match(text);
    if (!match.hasMatch()) return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(),
                     match.captured(7).toInt());
    // The pattern checks only digit counts, so month 13 or hour 24 is refused here.
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    const QString zone = match.captured(9);
    if (zone.isEmpty()) {
        const QDateTime local(date, time);
        if (!local.isValid()) return std::nullopt;
        return local;
    }
    int offsetSeconds = 0;
    if (zone != QLatin1String("Z")) {
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(4, 2).toInt();
        if (hours > 23 || minutes > 59) return std::nullopt;
        // The sign covers hours and minutes together: "-03:30" gives (3 * 60 + 30) * 60 = 12600,
        // then -12600.
        offsetSeconds = (hours * 60 + minutes) * 60 * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    const QDateTime instant(date, time, QTimeZone(offsetSeconds));
    // Also catches offsets that pass the check above but exceed QTimeZone's range, such as +23:00.
    if (!instant.isValid()) return std::nullopt;
    return instant.toLocalTime();
}

std::optional<QDateTime> parseTavrixIsoLenient(const QString& text) {
    if (auto strict = parseTavrixIsoStrict(text)) return strict;
    const QString trimmed = text.trimmed();
    QDateTime any = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!any.isValid()) any = QDateTime::fromString(trimmed, Qt::ISODate);
    if (!any.isValid()) {
        const QDate date = QDate::fromString(trimmed, Qt::ISODate);
        // A date alone becomes local midnight.
        if (date.isValid()) any = QDateTime(date, QTime(0, 0));
    }
    if (!any.isValid()) return std::nullopt;
    return any.toLocalTime();
}

}  // namespace tavrix
