#include "core/audio/tavrix_audio_walk.h"
#include "core/audio/tavrix_sound_file.h"
#include "core/files/not_regular_file.h"
#include "features/tone_library/domain/ir_engine_conversion.h"
#include "features/tone_match/infrastructure/tone_match_wav.h"

#include "damaged_audio_test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sndfile.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrix {
namespace {

namespace da = damaged_audio;
using AudioWalkVerdict = TavrixAudioWalk::Verdict;

// A short tone in the given libsndfile format, with a title and an artist where the container
// keeps them (LIST INFO, AIFF NAME and AUTH, FLAC and Vorbis comments, ID3).
std::string audioWalkWritten(const QString& path, int format, int channels = 1) {
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (file == nullptr) return {};
    sf_set_string(file, SF_STR_TITLE, "Título");
    sf_set_string(file, SF_STR_ARTIST, "Ana");
    std::vector<float> samples(static_cast<size_t>(801 * channels));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    sf_writef_float(file, samples.data(), 801);
    sf_close(file);
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll().toStdString() : std::string();
}

std::string audioWalkId3(std::size_t bytes) {
    std::string tag("ID3\x03\x00\x00", 6);
    for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(static_cast<char>((bytes >> shift) & 0x7F));
    return tag + std::string(bytes, '\0');
}

// Why TavrixSoundFile refused `path`; empty when it opened it, "no answer" when it never returned.
std::string audioWalkOpenRefusal(const QString& path) {
    auto why = std::make_shared<std::string>();
    if (!da::answersWithin([path, why] {
            try {
                TavrixSoundFile sound(path);
            } catch (const std::runtime_error& e) {
                *why = e.what();
            }
        }))
        return "no answer";
    return *why;
}

// Files libsndfile and the app write, and the forms real files take around them: each is taken as
// its container, and libsndfile then opens it through the checked descriptor.
TEST(AudioWalk, FilesTheAppAndLibsndfileWriteAreTaken) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    using C = TavrixAudioContainer;
    struct Form {
        const char* name;
        int format;
        C container;
    };
    const Form forms[] = {
        {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, C::wav},
        {"pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, C::wav},
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, C::wav},
        {"extensible.wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, C::wav},
        {"ima.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, C::wav},
        {"rifx.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, C::wav},
        {"rf64.wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, C::rf64},
        {"pcm16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, C::aiff},
        {"float.aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, C::aiff},
        {"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, C::flac},
        {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, C::ogg},
        {"layer3.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, C::mpeg},
    };
    struct Taken {
        std::string name;
        std::string bytes;
        C container;
    };
    std::vector<Taken> files;
    for (const Form& form : forms) {
        const std::string bytes = audioWalkWritten(dir.filePath(QString::fromUtf8(form.name)), form.format);
        ASSERT_FALSE(bytes.empty()) << form.name << ": " << sf_strerror(nullptr);
        files.push_back({form.name, bytes, form.container});
    }
    const std::string wav = files[0].bytes, flac = files[9].bytes, ogg = files[10].bytes, mp3 = files[11].bytes;
    std::string oddChunk = da::wave(false, da::chunk("LIST", std::string("INFOISFT\x03\x00\x00\x00" "abc", 15), false),
                                    da::chunk("data", std::string(401, '\x10'), false));
    oddChunk.pop_back();  // the last chunk's pad byte, which some writers leave out
    oddChunk[4] = static_cast<char>(oddChunk[4] - 1);
    std::vector<float> clone(480, 0.25f);
    files.insert(files.end(), {
        {"ID3 tags in front of an MP3", audioWalkId3(30) + audioWalkId3(100) + mp3, C::mpeg},
        {"ID3 in front of a FLAC", audioWalkId3(40) + flac, C::flac},
        {"ID3 in front of a WAV", audioWalkId3(40) + wav, C::wav},
        {"an ID3v1 tag after the RIFF", wav + "TAG" + std::string(125, 'x'), C::wav},
        {"zeros after the RIFF", wav + std::string(512, '\0'), C::wav},
        {"odd chunks, the last unpadded", oddChunk, C::wav},
        {"bytes after the last Ogg page", ogg + "TAG" + std::string(125, 'x'), C::ogg},
        {"the tone match clone", ToneMatchWav::encodeFloatMono(clone, false).toStdString(), C::wav},
        {"the clone that keeps its level", ToneMatchWav::encodeFloatMono(clone, true).toStdString(), C::wav},
    });
    // Sizes past the end that libsndfile reads to the file's end: a copy cut short, a data chunk
    // stating 4 GB as its last chunk.
    for (const da::Case& c : da::casesTheWalkTakes())
        files.push_back({c.name, c.bytes, c.bytes.compare(0, 4, "FORM") == 0 ? C::aiff : c.bytes.compare(0, 4, "RF64") == 0 ? C::rf64 : C::wav});
    QFile cabinet(QStringLiteral(TAVRIX_SOURCE_DIR "/assets/cabinet_irs/default_cabinet.wav"));
    ASSERT_TRUE(cabinet.open(QIODevice::ReadOnly));
    const QByteArray cabinetBytes = cabinet.readAll();
    files.push_back({"a built-in cabinet", cabinetBytes.toStdString(), C::wav});
    const IrConversionResult converted = convertIrForEngine(cabinetBytes);
    ASSERT_TRUE(converted.wavBytes.has_value());
    files.push_back({"a converted impulse response", converted.wavBytes->toStdString(), C::wav});

    int n = 0;
    for (const Taken& file : files) {
        SCOPED_TRACE(file.name);
        const TavrixAudioWalk walk = tavrixWalkAudio(file.bytes);
        EXPECT_EQ(walk.verdict, AudioWalkVerdict::accepted) << walk.refusal();
        EXPECT_EQ(walk.container, file.container);
        EXPECT_EQ(walk.length, file.bytes.size());
        const QString path = dir.filePath(QStringLiteral("taken_%1").arg(n++));
        ASSERT_TRUE(da::writeFile(path, file.bytes));
        try {
            TavrixSoundFile sound(path);
            EXPECT_GT(sound.info().frames, 0);
            EXPECT_EQ(sound.bytes(), file.bytes.size());
            float first[64];
            EXPECT_GT(sf_readf_float(sound.get(), first, 64 / sound.info().channels), 0);
        } catch (const std::runtime_error& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

// A chunk, entry, block, page or tag stating more than the file holds: the walk names it, and
// libsndfile is never handed the file.
TEST(AudioWalk, EverySizePastTheEndIsRefusedAsDamaged) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int n = 0;
    for (const da::Case& c : da::allCases()) {
        SCOPED_TRACE(c.name);
        const TavrixAudioWalk walk = tavrixWalkAudio(c.bytes);
        EXPECT_EQ(walk.verdict, AudioWalkVerdict::damaged);
        EXPECT_EQ(walk.problem, c.problem);
        EXPECT_EQ(walk.refusal(), "o arquivo de áudio está danificado: " + c.problem);
        const QString path = dir.filePath(QStringLiteral("damaged_%1").arg(n++));
        ASSERT_TRUE(da::writeFile(path, c.bytes));
        EXPECT_EQ(tavrixWalkAudioFile(path).problem, c.problem);
        EXPECT_EQ(audioWalkOpenRefusal(path), walk.refusal());
    }
}

// Content that is none of the containers is not libsndfile's to guess at; a special file is
// refused by its kind, before anything waits on it.
TEST(AudioWalk, OtherContentAndSpecialFilesAreRefused) {
    const std::string others[] = {
        "",
        "texto, não áudio",
        std::string("RIFF\x04\x00\x00\x00" "AVI ", 12),
        std::string(".snd\x00\x00\x00\x18\x00\x00\x00\x00", 12),
        std::string("caff\x00\x01\x00\x00" "desc", 12),
        std::string("FORM\x00\x00\x00\x04" "8SVX", 12),
        std::string(4000, 'x'),
        std::string("\x00\x00\x00\x00\xFF\xFB\x90\x64", 8) + std::string(400, '\0'),  // a frame after zeros
        audioWalkId3(20),
    };
    for (const std::string& bytes : others) {
        SCOPED_TRACE(bytes.substr(0, 12));
        const TavrixAudioWalk walk = tavrixWalkAudio(bytes);
        EXPECT_EQ(walk.verdict, AudioWalkVerdict::notAudio);
        EXPECT_EQ(walk.refusal(), "não é um arquivo de áudio WAV, AIFF, FLAC, Ogg ou MP3");
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("tubo.wav"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zeros = dir.filePath(QStringLiteral("zeros.wav"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zeros));
    for (const QString& path : {fifo, zeros, dir.path()}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(tavrixWalkAudioFile(path).problem, kTavrixNotARegularFile);
        EXPECT_EQ(audioWalkOpenRefusal(path), kTavrixNotARegularFile);
    }
    EXPECT_EQ(tavrixWalkAudioFile(dir.filePath(QStringLiteral("falta.wav"))).verdict, AudioWalkVerdict::unreadable);
}

}  // namespace
}  // namespace tavrix

namespace tavrix {
namespace {

// The chunks the WAV readers beside the songs see, as "id@content+size": each whose head lies
// inside the file, the first that runs past the end included and the last; the walk stops where
// the reader says.
std::string audioWalkRiffChunkList(const std::string& bytes, const char* stopAt = nullptr) {
    std::string seen;
    tavrixWalkRiffChunks(bytes, [&](const TavrixRiffChunk& chunk) {
        seen += (seen.empty() ? "" : " ") + std::string(chunk.id, 4) + "@" + std::to_string(chunk.at) + "+" +
                std::to_string(chunk.size);
        return stopAt == nullptr || !chunk.is(stopAt);
    });
    return seen;
}

TEST(AudioWalk, RiffChunksAsTheReadersSeeThem) {
    const auto le32 = [](std::uint32_t v) {
        std::string out;
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return out;
    };
    const std::string head = "RIFF" + le32(0) + "WAVE";
    const std::string odd = "fmt " + le32(3) + "abc" + std::string(1, '\0');  // padded to even
    const std::string data = "data" + le32(4) + "wxyz";
    const std::string junk = std::string("\x01\x02\x03\x04", 4) + le32(0);
    struct Row {
        const char* name;
        std::string bytes;
        const char* stopAt;
        std::string seen;
    } rows[] = {
        {"a whole file", head + odd + data, nullptr, "fmt @20+3 data@32+4"},
        {"the reader stops", head + odd + data, "fmt ", "fmt @20+3"},
        {"ids that are no names", head + junk + data, nullptr, std::string("\x01\x02\x03\x04@20+0 data@28+4")},
        {"a size past the end ends the walk", head + "LIST" + le32(0xFFFFFFF0) + "INFO" + data, nullptr, "LIST@20+4294967280"},
        {"fewer than 8 bytes left", head + odd + "data" + le32(4).substr(0, 3), nullptr, "fmt @20+3"},
        {"the head alone", head, nullptr, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(audioWalkRiffChunkList(row.bytes, row.stopAt), row.seen);
    }
}

}  // namespace
}  // namespace tavrix
