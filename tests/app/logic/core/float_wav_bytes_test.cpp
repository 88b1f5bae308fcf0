/*
 * Pins the bytes of WAV data from two encoders, ToneMatchWav and encodeFloat32MonoWav, against hex
 * in a table. One shared list of samples goes through both settings of the encoder's flag and
 * through a file on disk, while the impulse response row has doubles of its own. The file must be
 * written and opened before the table is built, because its row calls readAll.
 */
#include "features/tone_library/domain/ir_engine_conversion.h"
#include "features/tone_match/infrastructure/tone_match_wav.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tavrix {
namespace {

// Every WAV the app writes, byte for byte as its writers wrote them when each had a header writer of
// its own: saved clones, clone previews and converted impulse responses must not change with the writer.
const std::vector<float>& floatWavBytesValues() {
    // -0.0f equals 0.0f in a numeric comparison, so only the bytes tell them apart; 1/3 has no
    // exact float, and the smallest denormal is lost if flushed to zero.
    static const std::vector<float> values = {0.5f, -0.25f, 1.0f / 3.0f, -0.0f, std::numeric_limits<float>::denorm_min(),
                                              std::numeric_limits<float>::max()};
    return values;
}

TEST(FloatWavBytes, AppWavFilesKeepTheirBytes) {
    const std::vector<float>& v = floatWavBytesValues();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString clonePath = dir.filePath(QStringLiteral("clone.wav"));
    ToneMatchWav::writeFloatMono(clonePath, v, true);
    QFile written(clonePath);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    struct Row {
        const char* name;
        QByteArray bytes;
        const char* hex;
    };
    // The saved file and the in-memory encoding with the flag set share one hex text. In the
    // impulse response row, 1e-300 and -1e40 lie outside float's range, which pins the narrowing
    // from double as well.
    const std::vector<Row> rows = {
        {"a clone preview", ToneMatchWav::encodeFloatMono(v, false),
         "524946463c00000057415645666d7420100000000300010080bb000000ee02000400200064617461180000000000003f"
         "000080beabaaaa3e0000008001000000ffff7f7f"},
        {"a clone that keeps its level", ToneMatchWav::encodeFloatMono(v, true),
         "524946464c00000057415645666d7420100000000300010080bb000000ee0200040020007478746d080000004b454550"
         "4c564c3164617461180000000000003f000080beabaaaa3e0000008001000000ffff7f7f"},
        {"a saved clone", written.readAll(),
         "524946464c00000057415645666d7420100000000300010080bb000000ee0200040020007478746d080000004b454550"
         "4c564c3164617461180000000000003f000080beabaaaa3e0000008001000000ffff7f7f"},
        {"no samples", ToneMatchWav::encodeFloatMono({}, false),
         "524946462400000057415645666d7420100000000300010080bb000000ee0200040020006461746100000000"},
        {"a converted impulse response", encodeFloat32MonoWav({0.1, -0.7, 1e-300, 2.0, -1e40}),
         "524946463800000057415645666d7420100000000300010080bb000000ee0200040020006461746114000000cdcccc3d"
         "333333bf0000000000000040000080ff"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // toHex writes lowercase digits, so the pinned text must be lowercase too.
        EXPECT_EQ(row.bytes.toHex().toStdString(), row.hex);
    }
}

}  // namespace
}  // namespace tavrix
