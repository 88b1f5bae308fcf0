#include "core/hash/tavrix_sha256.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <string>
#include <vector>

namespace {

using tavrix::TavrixSha256;

TEST(Sha256, KnownDigests) {
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) EXPECT_EQ(TavrixSha256::hexOf(c.input.data(), c.input.size()), c.digest) << c.input.size();
}

// Every length around the padding boundaries, fed whole and in uneven pieces, against Qt's digest.
TEST(Sha256, AgreesWithQtForEveryLengthAndSplit) {
    std::vector<char> bytes(1100);
    std::uint32_t x = 2463534242u;
    for (char& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<char>(x);
    }
    for (std::size_t n = 0; n <= bytes.size(); n += (n < 200 ? 1 : 37)) {
        const std::string expected =
            QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(n)), QCryptographicHash::Sha256).toHex().toStdString();
        ASSERT_EQ(TavrixSha256::hexOf(bytes.data(), n), expected) << n;
        TavrixSha256 pieces;
        for (std::size_t at = 0, step = 1; at < n; at += step, step = step * 3 % 71 + 1)
            pieces.update(bytes.data() + at, std::min(step, n - at));
        ASSERT_EQ(TavrixSha256::hex(pieces.finish()), expected) << n;
    }
    // finish() starts over.
    TavrixSha256 again;
    again.update("abc", 3);
    again.finish();
    again.update("abc", 3);
    EXPECT_EQ(TavrixSha256::hex(again.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A copy, made or assigned in the middle of a hash, goes on from there independently of the original.
TEST(Sha256, CopiesContinueFromTheSamePoint) {
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    TavrixSha256 original;
    original.update("ab", 2);
    TavrixSha256 copy = original;
    TavrixSha256 assigned;
    assigned.update("unrelated", 9);
    assigned = original;
    original.update("x", 1);
    copy.update("c", 1);
    assigned.update("c", 1);
    EXPECT_EQ(TavrixSha256::hex(copy.finish()), abc);
    EXPECT_EQ(TavrixSha256::hex(assigned.finish()), abc);
    EXPECT_EQ(TavrixSha256::hex(original.finish()), TavrixSha256::hexOf("abx", 3));
}

}  // namespace
