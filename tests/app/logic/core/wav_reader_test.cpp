#include "core/audio/tavrix_wav_reader.h"

#include "../tone_library/wav_ir_test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tavrix {
namespace {

namespace wrt = wav_ir_test;

QByteArray wavReaderBytes(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

std::vector<double> wavReaderAll(TavrixWavSource& source, TavrixWavShape* shape) {
    TavrixWavReader reader(source);
    *shape = reader.shape();
    std::vector<double> out(static_cast<size_t>(reader.shape().frames + 1) * static_cast<size_t>(reader.shape().channels));
    const std::int64_t got = reader.read(out.data(), reader.shape().frames + 1);
    out.resize(static_cast<size_t>(got) * static_cast<size_t>(reader.shape().channels));
    return out;
}

// Every form the app reads, from memory and from a file: the samples interleaved as stored, scaled to -1..1.
TEST(WavReader, FormsTable) {
    const std::vector<double> stereo{0.5, -0.25, -1.0, 0.125};
    const std::vector<double> mono{0.5, -0.25, 0.0};
    const struct {
        const char* name;
        std::string bytes;
        int channels;
        int rate;
        std::vector<double> samples;
    } cases[] = {
        {"PCM 16 mono", wrt::wav(mono, 1, 1, 48000, 16), 1, 48000, mono},
        {"PCM 16 stereo", wrt::wav(stereo, 1, 2, 44100, 16), 2, 44100, stereo},
        {"PCM 24", wrt::wav(mono, 1, 1, 96000, 24), 1, 96000, mono},
        {"PCM 32", wrt::wav(mono, 1, 1, 48000, 32), 1, 48000, mono},
        {"float 32 stereo", wrt::wav(stereo, 3, 2, 48000, 32), 2, 48000, stereo},
        {"float 64", wrt::wav({0.1, -0.3}, 3, 1, 48000, 64), 1, 48000, {0.1, -0.3}},
        {"extensible PCM 24 stereo",
         wrt::riff(wrt::chunk("fmt ", wrt::fmtContent(1, 2, 48000, 24, 1)) + wrt::chunk("data", wrt::encode(stereo, 1, 24))), 2,
         48000, stereo},
        {"extensible float 32",
         wrt::riff(wrt::chunk("fmt ", wrt::fmtContent(1, 1, 48000, 32, 3)) + wrt::chunk("data", wrt::encode(mono, 3, 32))), 1,
         48000, mono},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = wavReaderBytes(c.bytes);
        const QString path = dir.filePath(QString::fromUtf8(c.name) + QStringLiteral(".wav"));
        {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            ASSERT_EQ(out.write(bytes), bytes.size());
        }
        TavrixWavMemory memory(bytes);
        TavrixWavFile file(path);
        for (TavrixWavSource* source : {static_cast<TavrixWavSource*>(&memory), static_cast<TavrixWavSource*>(&file)}) {
            TavrixWavShape shape;
            const std::vector<double> samples = wavReaderAll(*source, &shape);
            EXPECT_EQ(shape.channels, c.channels);
            EXPECT_EQ(shape.sampleRate, c.rate);
            EXPECT_EQ(shape.frames, static_cast<std::int64_t>(c.samples.size()) / c.channels);
            EXPECT_EQ(samples, c.samples);
        }
    }
}

// What is no WAV, or is cut before its audio, is a clear error and never a crash.
TEST(WavReader, MalformedBytesAreRefused) {
    const std::string whole = wrt::wav({0.5, -0.5}, 1, 1, 48000, 16);
    const std::string refused[] = {
        "",
        "not a sound file at all, just words",
        whole.substr(0, 20),
        wrt::riff(wrt::chunk("fmt ", wrt::fmtContent(1, 0, 48000, 16)) + wrt::chunk("data", wrt::encode({0.5}, 1, 16))),
    };
    for (const std::string& bytes : refused) {
        SCOPED_TRACE(bytes.size());
        const QByteArray held = wavReaderBytes(bytes);
        TavrixWavMemory memory(held);
        EXPECT_THROW(TavrixWavReader reader(memory), std::runtime_error);
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_THROW(TavrixWavFile file(dir.path()), std::runtime_error);
    EXPECT_THROW(TavrixWavFile file(dir.filePath(QStringLiteral("falta.wav"))), std::runtime_error);
}

}  // namespace
}  // namespace tavrix
