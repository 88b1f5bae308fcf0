#include "core/text/text_find.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <random>

namespace {

using tavrix::textFind;

TEST(TextFind, AnswersWhatIndexOfAnswers) {
    const struct {
        const char* text;
        const char* needle;
        qsizetype from;
        qsizetype expected;
    } cases[] = {
        {"banda 4", "banda 4", 0, 0},
        {"banda 40banda 4", "banda 4", 1, 8},
        {"banda 40banda 4", "banda 4", 9, -1},
        {"abc", "", 0, 0},
        {"abc", "", 3, 3},
        {"abc", "", 4, -1},
        {"abc", "c", -5, 2},
        {"abc", "abcd", 0, -1},
        {"", "a", 0, -1},
        {"aaaaaaaaaaaaaaaaaaab", "ab", 0, 18},       // a first unit met everywhere, the last once
        {"abxxxxxxxxxxxxxxxxab", "ab", 1, 18},
        {"xxxxxxxxxxxxxxxxxxxa", "a", 0, 19},         // in the last place
        {"xxxxxxxbxxxxxxxxxxxa", "ba", 0, -1},
        {"xxxxxxxxxxxxxxxxbxxa", "bxxa", 3, 16},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const QString needle = QString::fromUtf8(c.needle);
        EXPECT_EQ(textFind(text, needle, c.from), c.expected) << c.text << " / " << c.needle << " from " << c.from;
        EXPECT_EQ(textFind(QLatin1StringView(c.text), QLatin1StringView(c.needle), c.from), c.expected)
            << "a byte a letter: " << c.text << " / " << c.needle << " from " << c.from;
    }
}

// Texts of a few letters, so that first and last units meet often where the needle does not lie,
// with units whose high and low bytes differ (a needle unit must match as a whole unit), and the
// same texts a byte a letter, with letters of Latin-1's upper half.
TEST(TextFind, FindsEveryPlaceIndexOfFindsInRandomTexts) {
    std::mt19937 random(7);
    const char16_t alphabet[] = {u'a', u'b', u'\u0161', u'\u6162'};
    const auto pick = [&](int size) {
        QString out;
        for (int i = 0; i < size; ++i) out += QChar(alphabet[random() % 4]);
        return out;
    };
    for (int round = 0; round < 3000; ++round) {
        const QString text = pick(static_cast<int>(random() % 70));
        const qsizetype size = text.size();
        const QString needle = round % 3 == 0 && size > 2
                                   ? text.mid(static_cast<qsizetype>(random() % static_cast<unsigned>(size - 1)),
                                              1 + static_cast<qsizetype>(random() % 5))
                                   : pick(1 + static_cast<int>(random() % 4));
        // Each letter a byte: "a", "b", "á" and "ÿ".
        const auto narrow = [](const QString& wide) {
            QByteArray out;
            for (const QChar unit : wide) {
                out += unit == u'a' ? 'a' : unit == u'b' ? 'b' : unit == u'\u0161' ? '\xe1' : '\xff';
            }
            return out;
        };
        const QByteArray narrowText = narrow(text);
        const QByteArray narrowNeedle = narrow(needle);
        for (qsizetype from = 0; from <= size + 1; ++from) {
            ASSERT_EQ(textFind(text, needle, from), QStringView(text).indexOf(needle, from, Qt::CaseSensitive))
                << text.toStdString() << " / " << needle.toStdString() << " from " << from;
            ASSERT_EQ(textFind(QLatin1StringView(narrowText), QLatin1StringView(narrowNeedle), from),
                      QByteArrayView(narrowText).indexOf(QByteArrayView(narrowNeedle), from))
                << "a byte a letter: " << text.toStdString() << " / " << needle.toStdString() << " from " << from;
        }
    }
}

}  // namespace
