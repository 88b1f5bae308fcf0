/*
 * Pins down the profile's date helpers: the short day/month/year form, the word that replaces
 * today's date, the order of shows by schedule, and the ISO writer with its strict and lenient
 * readers. Fixed dates and an explicit "today" keep nearly all results apart from the clock. The
 * strict reader is fed the very texts the writer gives, so the two must change together.
 */
#include "features/profile/domain/tavrix_profile_dates.h"

#include <QTimeZone>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

using ::testing::ElementsAre;

// The third field is the same moment for every show, so an ordering test can tell shows apart only
// by id and scheduledAt.
Show profileDatesShow(qint64 id, std::optional<QDateTime> scheduledAt) {
    return Show{id, QStringLiteral("Show %1").arg(id), QDateTime(QDate(2026, 1, 1), QTime(12, 0)), scheduledAt};
}

TEST(ProfileDates, ShortDateForms) {
    // Two digits is a minimum width: 5 gains a zero, 123 is not cut. The year is not padded, so
    // 987 stays three digits below.
    EXPECT_EQ(tavrixTwoDigits(5), QStringLiteral("05"));
    EXPECT_EQ(tavrixTwoDigits(123), QStringLiteral("123"));
    EXPECT_EQ(formatTavrixDate(QDateTime(QDate(2027, 3, 5), QTime(20, 0))), QStringLiteral("05/03/2027"));
    EXPECT_EQ(formatTavrixDate(QDateTime(QDate(987, 11, 21), QTime(0, 0))), QStringLiteral("21/11/987"));
}

TEST(ProfileDates, TodayWordOnlyOnTheSameLocalDay) {
    const QDate today(2026, 12, 15);
    EXPECT_EQ(formatTavrixDateTime(QDateTime(today, QTime(9, 7)), QStringLiteral("Hoje"), today),
              QStringLiteral("Hoje • 09:07"));
    // One day earlier loses both the word and the time of day.
    EXPECT_EQ(formatTavrixDateTime(QDateTime(today.addDays(-1), QTime(9, 7)), QStringLiteral("Hoje"), today),
              QStringLiteral("14/12/2026"));
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_TRUE(formatTavrixDateTime(now, QStringLiteral("Today")).startsWith(QStringLiteral("Today • ")));
}

TEST(ProfileDates, ScheduledShowsEarliestFirstThenUndatedInInputOrder) {
    const QDateTime now = QDateTime::currentDateTime();
    // Show 4 lies a day in the past and still leads: past shows are sorted, not dropped.
    const std::vector<Show> input = {profileDatesShow(1, std::nullopt), profileDatesShow(2, now.addDays(7)),
                                     profileDatesShow(3, std::nullopt), profileDatesShow(4, now.addDays(-1))};
    std::vector<qint64> ids;
    for (const Show& show : sortShowsByUpcoming(input)) ids.push_back(show.id);
    EXPECT_THAT(ids, ElementsAre(4, 2, 1, 3));
    EXPECT_EQ(input[0].id, 1);
}

TEST(ProfileDates, IsoTextsAndTheirReaders) {
    const QDateTime local(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
    EXPECT_EQ(tavrixIsoText(local), QStringLiteral("2026-03-04T05:06:07.089"));
    // The second argument adds microseconds after the milliseconds: 89 ms and 12 give .089012.
    // Reading that back equals `local`, since QDateTime holds only milliseconds.
    EXPECT_EQ(tavrixIsoText(local, 12), QStringLiteral("2026-03-04T05:06:07.089012"));
    EXPECT_EQ(parseTavrixIsoStrict(QStringLiteral("2026-03-04T05:06:07.089")), local);
    EXPECT_EQ(parseTavrixIsoStrict(QStringLiteral("2026-03-04T05:06:07.089012")), local);
    const QDateTime utc(QDate(2026, 3, 4), QTime(5, 6, 7, 89), QTimeZone::utc());
    EXPECT_EQ(parseTavrixIsoStrict(QStringLiteral("2026-03-04T05:06:07.089Z")), utc);
    // 07:06 at two hours ahead is 05:06 UTC, the same instant.
    EXPECT_EQ(parseTavrixIsoStrict(QStringLiteral("2026-03-04T07:06:07.089+02:00")), utc);
    // Each text breaks the strict form in its own way: empty, no time, a space for the T, 30
    // February, no fraction, a cut offset, a leading character.
    for (const char* bad : {"", "2026-03-04", "2026-03-04 05:06:07.089", "2026-02-30T05:06:07.000",
                            "2026-03-04T05:06:07", "2026-03-04T05:06:07.089+2", "x2026-03-04T05:06:07.089"}) {
        EXPECT_FALSE(parseTavrixIsoStrict(QString::fromLatin1(bad))) << bad;
    }
    EXPECT_EQ(parseTavrixIsoLenient(QStringLiteral("2026-03-04T05:06:07")), QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
    EXPECT_FALSE(parseTavrixIsoLenient(QStringLiteral("ontem")));
}

}  // namespace
}  // namespace tavrix
