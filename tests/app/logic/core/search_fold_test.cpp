#include "core/text/search_fold.h"
#include "features/tone_library/domain/tone_library_query.h"

#include <gtest/gtest.h>

#include <QString>

namespace {

using tavrix::searchFold;

// The letters the fold used to take from a table, and what it made of each.
const char* const kSearchFoldTableLetters = "áàâãäéèêëíìîïóòôõöúùûüçñÁÀÂÃÄÉÈÊËÍÌÎÏÓÒÔÕÖÚÙÛÜÇÑ";
const char* const kSearchFoldTablePlain = "aaaaaeeeeiiiiooooouuuucnAAAAAEEEEIIIIOOOOOUUUUCN";

TEST(SearchFold, EveryLetterOfTheFormerTableFoldsAsBefore) {
    const QString letters = QString::fromUtf8(kSearchFoldTableLetters);
    const QString plain = QString::fromUtf8(kSearchFoldTablePlain);
    ASSERT_EQ(letters.size(), plain.size());
    for (qsizetype i = 0; i < letters.size(); ++i) {
        const QString expected = plain.mid(i, 1).toLower();
        EXPECT_EQ(searchFold(letters.mid(i, 1)), expected) << letters.mid(i, 1).toStdString();
        // Decomposed, as some systems write file names: the letter and its combining mark.
        EXPECT_EQ(searchFold(letters.mid(i, 1).normalized(QString::NormalizationForm_D)), expected)
            << letters.mid(i, 1).toStdString();
    }
}

TEST(SearchFold, AccentsMarksCaseAndCompatibilityFormsGoInEveryScript) {
    const struct {
        const char* text;
        const char* folded;
    } cases[] = {
        {"Música Nova", "musica nova"},
        {"Mu\u0301sica Nova", "musica nova"},  // u + combining acute
        {"ÁGUA VIVA", "agua viva"},
        {"A\u0301gua", "agua"},
        {"Canção do Mar", "cancao do mar"},
        {"Canc\u0327a\u0303o", "cancao"},
        {"Dvořák", "dvorak"},
        {"İstanbul", "istanbul"},
        {"ＭＵＳＩＣＡ １", "musica 1"},  // fullwidth
        {"ﬁnal", "final"},                 // ligature
        {"Björk Guðmundsdóttir", "bjork guðmundsdottir"},
        {"Tiếng Việt", "tieng viet"},
        {"Ἀθῆναι", "αθηναι"},
        {"ΣΟΦΟΣ σοφος", "σοφοσ σοφοσ"},  // final sigma too
        {"Ёлка Й", "елка и"},
        {"ẞ", "ß"},
        // Letters without a decomposition keep their form, in lower case.
        {"ŁÓDŹ Øre Æ Œ Đ ß", "łodz øre æ œ đ ß"},
        {"100% Rock a_b", "100% rock a_b"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(searchFold(QString::fromUtf8(c.text)), QString::fromUtf8(c.folded)) << c.text;
}

// A text written composed and the same written decomposed fold alike, whatever the script.
TEST(SearchFold, ComposedAndDecomposedFormsFoldAlike) {
    for (const char* text : {"São João", "Ærøskøbing", "Ελληνικά", "한국어 노래", "ガギグゲゴ", "Việt Nam", "Ångström"}) {
        const QString composed = QString::fromUtf8(text).normalized(QString::NormalizationForm_C);
        const QString decomposed = composed.normalized(QString::NormalizationForm_D);
        EXPECT_EQ(searchFold(composed), searchFold(decomposed)) << text;
    }
}

// Latin titles fold unit by unit from a table; anything beyond takes the general fold. A
// combining mark from beyond the table at the end sends the same text the general way, and is
// dropped there.
TEST(SearchFold, EveryUnitOfTheLatinTableFoldsAsTheGeneralFoldDoes) {
    const QChar beyond(char16_t(0x1DC4));  // a combining mark of the supplement block
    for (char16_t c = 0x80; c < 0x370; ++c) {
        for (const QChar next : {QChar(char16_t(0xE9)), QChar(char16_t(0x301)), QChar(u'D')}) {
            const QString text = QStringLiteral("Ab") + QChar(c) + next + QStringLiteral("Cd");
            EXPECT_EQ(searchFold(text), searchFold(text + beyond)) << "U+" << std::hex << int(c) << " U+" << int(next.unicode());
        }
    }
}

// The tone library's search folds as the songs' does, and finds a name written either way.
TEST(SearchFold, IsTheToneLibrarysFolding) {
    for (const char* text : {"Canção do Mar", "ÁGUA VIVA", "Łódź", "Ñandú 100%", "Mu\u0301sica", "Dvořák"})
        EXPECT_EQ(tavrix::toneFold(text), searchFold(QString::fromUtf8(text)).toStdString()) << text;

    tavrix::ToneLibraryItem item;
    item.kind = tavrix::ToneFileKind::impulseResponse;
    item.displayName = "Cabine Mu\u0301sica Dvořák";
    item.originalFileName = "İstanbul.wav";
    for (const char* query : {"musica", "música", "MÚSICA", "dvorak", "istanbul", "ｉｓｔａｎｂｕｌ"}) {
        tavrix::ToneLibraryQuery wanted;
        wanted.text = query;
        EXPECT_TRUE(tavrix::toneMatches(item, wanted, tavrix::toneSearchTerms(wanted))) << query;
    }
}

}  // namespace
