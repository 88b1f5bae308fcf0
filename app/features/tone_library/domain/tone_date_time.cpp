/*
 * Holds a moment as microseconds since 1970 in UTC, writes it as ISO 8601 text and parses such
 * text. Writing splits the count into days and time of day with divisions that round down, so
 * moments before 1970 work too. Parsing walks the text once with a cursor, checks the ranges, and
 * then converts: through the calendar arithmetic here when a zone is given, through Qt's local
 * time when not.
 */
#include "features/tone_library/domain/tone_date_time.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <chrono>
#include <cstdio>

namespace tavrix {

namespace {

constexpr std::int64_t kMicrosPerSecond = 1000000;
constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end; January and February
    // belong to the year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // The lengths of the months from March repeat in groups of five that total 153 days, which
    // this formula turns into a day of the year.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 is the day number of 1970-01-01 counted from
    // 0000-03-01. For 2000-03-01: era 5, doe 0, so 730485 - 719468 = 11017.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out the leap days before dividing by 365. On the last day of an era,
    // doe 146096, they give 145999 / 365 = 399; without them the result would be 400, a year too
    // far.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2);
}

// Division that rounds down, where C++ rounds toward zero. At -1 microsecond the second is -1 and
// the rest 999999, which toIso writes as 1969-12-31T23:59:59.999999Z.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The month must be 1 to 12, as it indexes the table; tryParse tests it first in the same
// condition.
unsigned daysInMonth(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return kDays[m - 1];
}

// Reads forward over a text it does not own. A failed read may already have consumed characters,
// so the caller has to give up the parse, not try another form.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}
    bool atEnd() const { return pos_ == text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    bool take(char c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }
    // Exactly `count` digits.
    bool digits(int count, int* out) {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const char c = peek();
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
            ++pos_;
        }
        *out = value;
        return true;
    }
    // One or more digits, as microseconds (digits past the sixth dropped).
    bool fraction(int* micros) {
        int value = 0;
        int count = 0;
        while (peek() >= '0' && peek() <= '9') {
            if (count < 6) value = value * 10 + (peek() - '0');
            ++count;
            ++pos_;
        }
        if (count == 0) return false;
        // Pads short fractions to six digits: "5" becomes 500000, while "1234567" was already cut
        // to 123456.
        for (int i = count; i < 6; ++i) value *= 10;
        *micros = value;
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

ToneDateTime ToneDateTime::now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return ToneDateTime{std::chrono::duration_cast<std::chrono::microseconds>(since).count()};
}

std::string ToneDateTime::toIso() const {
    const std::int64_t seconds = floorDiv(microsSinceEpoch, kMicrosPerSecond);
    const std::int64_t micros = microsSinceEpoch - seconds * kMicrosPerSecond;
    const std::int64_t days = floorDiv(seconds, kSecondsPerDay);
    const std::int64_t secondOfDay = seconds - days * kSecondsPerDay;
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days, &year, &month, &day);
    char buffer[64];
    const int hour = static_cast<int>(secondOfDay / 3600);
    const int minute = static_cast<int>(secondOfDay / 60 % 60);
    const int second = static_cast<int>(secondOfDay % 60);
    // Whole milliseconds get three digits and anything finer six, so no precision is lost: 1500000
    // ends in 01.500Z and 1500001 in 01.500001Z.
    if (micros % 1000 == 0) {
        std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<long long>(year), month,
                      day, hour, minute, second, static_cast<int>(micros / 1000));
    } else {
        std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02d:%02d:%02d.%06dZ", static_cast<long long>(year), month,
                      day, hour, minute, second, static_cast<int>(micros));
    }
    return buffer;
}

// Accepts a date alone or with a time, whose seconds, fraction and zone are optional. The result
// is written only on success.
bool ToneDateTime::tryParse(std::string_view text, ToneDateTime* out) {
    Cursor c(text);
    int year = 0, month = 0, day = 0;
    if (!c.digits(4, &year) || !c.take('-') || !c.digits(2, &month) || !c.take('-') || !c.digits(2, &day)) return false;
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, static_cast<unsigned>(month)))
        return false;
    int hour = 0, minute = 0, second = 0, micros = 0;
    // Text without a zone, including a bare date, is local time, so its result depends on the
    // system's time zone.
    bool local = true;
    int offsetMinutes = 0;
    if (!c.atEnd()) {
        if (!c.take('T') && !c.take(' ')) return false;
        if (!c.digits(2, &hour) || !c.take(':') || !c.digits(2, &minute)) return false;
        if (c.take(':')) {
            if (!c.digits(2, &second)) return false;
            if (c.take('.') && !c.fraction(&micros)) return false;
        }
        if (hour > 23 || minute > 59 || second > 59) return false;
        if (c.take('Z')) {
            local = false;
        } else if (c.peek() == '+' || c.peek() == '-') {
            const int sign = c.peek() == '-' ? -1 : 1;
            c.take(c.peek());
            int oh = 0, om = 0;
            if (!c.digits(2, &oh) || !c.take(':') || !c.digits(2, &om) || oh > 23 || om > 59) return false;
            local = false;
            offsetMinutes = sign * (oh * 60 + om);
        }
        if (!c.atEnd()) return false;
    }
    std::int64_t seconds = 0;
    if (local) {
        const QDateTime at(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime);
        if (!at.isValid()) return false;
        seconds = at.toSecsSinceEpoch();
    } else {
        // The offset is subtracted to reach UTC: 2024-01-01T00:30+01:00 becomes 23:30 on
        // 2023-12-31.
        seconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kSecondsPerDay +
                  hour * 3600 + minute * 60 + second - offsetMinutes * 60;
    }
    // The fraction is added last, because both branches yield whole seconds.
    out->microsSinceEpoch = seconds * kMicrosPerSecond + micros;
    return true;
}

ToneDateTime ToneDateTime::parse(std::string_view text) { return parse(text, ToneDateTime{}); }

ToneDateTime ToneDateTime::parse(std::string_view text, ToneDateTime fallback) {
    ToneDateTime out;
    return tryParse(text, &out) ? out : fallback;
}

}  // namespace tavrix
