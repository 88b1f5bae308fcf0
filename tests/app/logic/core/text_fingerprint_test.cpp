// The fingerprint is kept in a file between runs of the app (the preset mirror's stamp): it must
// come out the same on every build and machine, wherever the text lies in memory.
#include "core/hash/tavrix_text_fingerprint.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrix {
namespace {

TEST(TextFingerprint, IsTheXxHash64OfTheTextWithSeedZero) {
    const struct {
        std::string text;
        const char* hex;
    } known[] = {
        {"", "ef46db3751d8e999"},
        {"a", "d24ec4f1a98c6e5b"},
        {"abc", "44bc2cf5ad770999"},
    };
    for (const auto& k : known) EXPECT_EQ(tavrixTextFingerprintHex(k.text), k.hex) << k.text;
}

TEST(TextFingerprint, TellsAnyChangedByteAndNotWhereTheTextLies) {
    std::string text;
    for (int i = 0; i < 100003; ++i) text.push_back(static_cast<char>('!' + (i * 7919) % 90));
    const std::uint64_t print = tavrixTextFingerprint(text);
    std::string shifted = "xyz" + text;  // the same bytes three places on
    EXPECT_EQ(tavrixTextFingerprint(std::string_view(shifted).substr(3)), print);
    for (const std::size_t at : {std::size_t(0), std::size_t(31), std::size_t(50000), text.size() - 1}) {
        std::string changed = text;
        changed[at] = static_cast<char>(changed[at] ^ 1);
        EXPECT_NE(tavrixTextFingerprint(changed), print) << at;
    }
    EXPECT_NE(tavrixTextFingerprint(std::string_view(text).substr(0, text.size() - 1)), print);
}

}  // namespace
}  // namespace tavrix
