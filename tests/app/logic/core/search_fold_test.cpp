#include "core/text/search_fold.h"
#include "features/tone_library/domain/tone_library_query.h"

#include <gtest/gtest.h>

#include <QString>

namespace {

using tavrix::searchFold;

TEST(SearchFold, PortugueseAccentsGoAndEveryLetterIsLowerCase) {
    const struct {
        const char* text;
        const char* folded;
    } cases[] = {
        {"Música Nova", "musica nova"},
        {"ÁGUA VIVA", "agua viva"},
        {"Canção do Mar", "cancao do mar"},
        {"àâãä éèêë íìîï óòôõö úùûü çñ", "aaaa eeee iiii ooooo uuuu cn"},
        {"ÀÂÃÄ ÉÈÊË ÍÌÎÏ ÓÒÔÕÖ ÚÙÛÜ ÇÑ", "aaaa eeee iiii ooooo uuuu cn"},
        // Outside the table a letter keeps its accent, still in lower case.
        {"ŁÓDŹ Øre", "łodź øre"},
        {"100% Rock a_b", "100% rock a_b"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(searchFold(QString::fromUtf8(c.text)), QString::fromUtf8(c.folded)) << c.text;
}

// The tone library's search folds as the songs' does.
TEST(SearchFold, IsTheToneLibrarysFolding) {
    for (const char* text : {"Canção do Mar", "ÁGUA VIVA", "Łódź", "Ñandú 100%"})
        EXPECT_EQ(tavrix::toneFold(text), searchFold(QString::fromUtf8(text)).toStdString()) << text;
}

}  // namespace
