// Files as the tools people use write them, made at test time by those tools, and the forms they
// take afterwards (a pipe's sizes, a copy cut short, a tag or a note appended). Each is given to
// libsndfile directly and through the app's header walk: the walk takes every one libsndfile reads
// whole, and TavrixSoundFile then plays exactly the frames libsndfile reads (all of a recording whose
// sizes were left at 0, which libsndfile alone reads none of); it refuses, with its
// message, those that would keep libsndfile looping (these are never given to libsndfile here).
#include "core/audio/tavrix_audio_walk.h"
#include "core/audio/tavrix_sound_file.h"

#include "damaged_audio_test_support.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <sndfile.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrix {
namespace {

namespace da = damaged_audio;

// Makes files with the tools in a temporary folder; every failure is reported on `error`.
class AwRealTools {
public:
    explicit AwRealTools(const QString& dir) : dir_(dir) {}

    // Runs `program` (no shell) and answers its standard output.
    std::string run(const QString& program, const QStringList& arguments) {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForStarted(120000) || !process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
            error += program.toStdString() + " " + arguments.join(QLatin1Char(' ')).toStdString() + ": " +
                     process.readAllStandardError().toStdString() + process.errorString().toStdString() + "\n";
            return {};
        }
        return process.readAllStandardOutput().toStdString();
    }

    // A 440 Hz tone of `frames` frames at 48 kHz, written by sox with `format` in front of the name.
    std::string sox(const QStringList& format, const QString& name, int frames = 4800) {
        const QString path = file(name);
        run(QStringLiteral("sox"), QStringList{QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000")} + format +
                                       QStringList{path, QStringLiteral("synth"), QStringLiteral("%1s").arg(frames),
                                                   QStringLiteral("sine"), QStringLiteral("440")});
        return bytesOf(path);
    }

    // The same tone written by sox to its standard output, which it cannot seek back in.
    std::string soxPipe(const QString& type) {
        return run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-b"),
                                           QStringLiteral("16"), QStringLiteral("-t"), type, QStringLiteral("-"),
                                           QStringLiteral("synth"), QStringLiteral("4800s"), QStringLiteral("sine"),
                                           QStringLiteral("440")});
    }

    // A 16-bit stereo WAV from sox, encoded by `program` into `name`; `arguments` are separated by
    // spaces, {in} and {out} standing for the two files.
    std::string encoded(const char* program, const char* arguments, const char* name) {
        sox({QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-c"), QStringLiteral("2")}, QStringLiteral("source.wav"));
        QStringList all = QString::fromLatin1(arguments).split(QLatin1Char(' '));
        for (QString& a : all) a.replace(QStringLiteral("{in}"), file(QStringLiteral("source.wav"))).replace(QStringLiteral("{out}"), file(QString::fromLatin1(name)));
        run(QString::fromLatin1(program), all);
        return bytesOf(file(QString::fromLatin1(name)));
    }

    QString file(const QString& name) const { return dir_ + QLatin1Char('/') + name; }

    std::string bytesOf(const QString& path) {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly)) {
            error += path.toStdString() + ": not written\n";
            return {};
        }
        return in.readAll().toStdString();
    }

    std::string error;

private:
    QString dir_;
};

void awRealPut32(std::string& bytes, std::size_t at, std::uint32_t value, bool big = false) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * (big ? 3 - i : i))) & 0xFF);
}

// Where the chunk named `id` starts, after the 12-byte head.
std::size_t awRealChunkAt(const std::string& bytes, const char* id) { return bytes.find(id, 12); }

// A LIST chunk whose one entry (a name libsndfile does not know) states about 4 GB.
std::string awRealBadList(bool big) {
    std::string entry = "IXYZ";
    entry += std::string(4, '\0');
    awRealPut32(entry, 4, 0xFFFFFFF7, big);
    return da::chunk("LIST", "INFO" + entry + "xx", big);
}

// A chunk inserted before the sound, the RIFF size told so.
std::function<void(std::string&)> awRealBeforeSound(std::string chunk) {
    return [chunk](std::string& b) {
        b.insert(36, chunk);
        awRealPut32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
    };
}

// Cue labels as editors write them after the sound: a label, a note and a region.
std::string awRealCueLabels() {
    std::string adtl = "adtl";
    const auto entry = [&adtl](const char* id, const std::string& content) {
        adtl += id;
        da::put(adtl, content.size(), 4, false);
        adtl += content;
        if (content.size() % 2 == 1) adtl += '\0';
    };
    std::string cue;
    da::put(cue, 1, 4, false);
    entry("labl", cue + std::string("Verso\0", 6));
    entry("note", cue + std::string("Solo dobrado\0", 13));
    std::string region = cue;
    da::put(region, 4800, 4, false);
    region += "rgn ";
    da::put(region, 0, 8, false);  // country, language, dialect, code page
    entry("ltxt", region);
    return da::chunk("LIST", adtl, false);
}

// A 44-byte-headed WAV from sox made RF64: its sizes in a ds64 chunk, 0xFFFFFFFF in the 32-bit ones.
std::string awRealRf64(const std::string& wav, std::uint64_t dataSize) {
    const std::string audio = wav.substr(44);
    std::string ds64;
    da::put(ds64, 0, 8, false);  // the RIFF size, set below
    da::put(ds64, dataSize, 8, false);
    da::put(ds64, audio.size() / 2, 8, false);
    da::put(ds64, 0, 4, false);
    std::string out = std::string("RF64\xFF\xFF\xFF\xFFWAVE", 12) + da::chunk("ds64", ds64, false) + wav.substr(12, 24) +
                      std::string("data\xFF\xFF\xFF\xFF", 8) + audio;
    std::string riff;
    da::put(riff, out.size() - 8, 8, false);
    out.replace(20, 8, riff);
    return out;
}

struct AwRealCase {
    const char* name;
    std::function<std::string(AwRealTools&)> make;
    std::int64_t frames;  // libsndfile reads them all; -1 when the walk refuses the file
    std::string refusal;  // the walk's problem then
    // What libsndfile reads when given the file itself, where the walk fixes a size: -1 when the same.
    std::int64_t alone = -1;
};

std::vector<AwRealCase> awRealCases() {
    // sox with these options in front of the file's name, e.g. "-b 24 -c 2".
    const auto soxAs = [](const char* options, const char* name, int frames = 4800) {
        return [options, name, frames](AwRealTools& t) {
            return t.sox(QString::fromLatin1(options).split(QLatin1Char(' ')), QString::fromLatin1(name), frames);
        };
    };
    const auto sox16 = soxAs("-b 16", "pcm16.wav");
    const auto edited = [](auto make, std::function<void(std::string&)> edit) {
        return [make, edit](AwRealTools& t) {
            std::string bytes = make(t);
            if (!bytes.empty()) edit(bytes);
            return bytes;
        };
    };
    const auto appended = [edited](auto make, std::string tail) {
        return edited(make, [tail](std::string& b) { b += tail; });
    };
    // The RIFF and data sizes a writer leaves when it cannot seek back.
    const auto sized = [](std::uint32_t size, bool big) {
        return [size, big](std::string& b) {
            awRealPut32(b, 4, size, big);
            awRealPut32(b, awRealChunkAt(b, "data") + 4, size, big);
        };
    };
    const auto rifx = soxAs("-b 16 -B", "rifx.wav");
    const auto aiff = soxAs("-b 16", "pcm16.aiff");
    std::string ape("APETAGEX", 8);
    for (std::uint32_t v : {2000u, 32u, 0u, 0u}) da::put(ape, v, 4, false);
    ape += std::string(8, '\0');
    const std::string text =
        std::string("Some notes a tool appended to the recording, no chunk at all, just text of a hundred bytes..........").substr(0, 100);
    const std::string listMessage = "a entrada \"IXYZ\" do bloco \"LIST\" diz ter mais bytes do que o bloco tem";

    return {
        {"sox, 16-bit", sox16, 4800, {}},
        {"sox, 24-bit stereo (extensible)", soxAs("-b 24 -c 2", "pcm24.wav"), 4800, {}},
        {"sox, float", soxAs("-e floating-point -b 32", "float.wav"), 4800, {}},
        {"sox, 8-bit of odd length, padded", soxAs("-b 8", "u8.wav", 4801), 4801, {}},
        {"sox, 3 channels (extensible)", soxAs("-b 16 -c 3", "three.wav"), 4800, {}},
        {"sox -t wavpcm, 3 channels of 24 bits", soxAs("-b 24 -c 3 -t wavpcm", "plain.wav"), 4800, {}},
        {"sox to a pipe", [](AwRealTools& t) { return t.soxPipe(QStringLiteral("wav")); }, 4800, {}},
        {"python3's wave module", [](AwRealTools& t) {
             const QString path = t.file(QStringLiteral("python.wav"));
             t.run(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(
                 "import sys, wave\nw = wave.open(sys.argv[1], 'wb')\nw.setnchannels(2)\nw.setsampwidth(2)\n"
                 "w.setframerate(44100)\nw.writeframes(b'\\x01\\x00' * 2 * 4800)\nw.close()\n"), path});
             return t.bytesOf(path);
         }, 4800, {}},
        {"streaming sizes 0xFFFFFFFF", edited(sox16, sized(0xFFFFFFFF, false)), 4800, {}},
        // libsndfile alone reads no frames from a data chunk stating none over the sound; the walk
        // tells it the sound's size. An empty data chunk with a chunk after it stays empty.
        {"sizes 0 from a recorder cut off", edited(sox16, sized(0, false)), 4800, {}, 0},
        {"data size 0 under a whole RIFF size", edited(sox16, [](std::string& b) { awRealPut32(b, 40, 0); }), 4800, {}, 0},
        {"RIFX, sizes 0", edited(rifx, sized(0, true)), 4800, {}, 0},
        {"RF64, ds64 stating no data", edited(sox16, [](std::string& b) { b = awRealRf64(b, 0); }), 4800, {}, 0},
        {"an empty data chunk, a LIST after it", edited(sox16, [](std::string& b) {
             b.resize(44);
             awRealPut32(b, 40, 0);
             b += da::chunk("LIST", std::string("INFOISFT\x04\x00\x00\x00sox\0", 16), false);
             awRealPut32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
         }), 0, {}},
        {"RIFF size 0", edited(sox16, [](std::string& b) { awRealPut32(b, 4, 0); }), 4800, {}},
        {"data cut short", edited(sox16, [](std::string& b) { b.resize(44 + 4300 * 2); }), 4300, {}},
        {"an APEv2 tag after it", appended(sox16, ape), 4800, {}},
        {"an ID3v1 tag after it", appended(sox16, "TAG" + std::string(125, 'x')), 4800, {}},
        {"a text trailer after it", appended(sox16, text), 4800, {}},
        {"an odd chunk with its pad byte", edited(sox16, [](std::string& b) {
             b.insert(36, da::chunk("abcd", "odd", false));
             awRealPut32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
         }), 4800, {}},
        {"RF64", edited(sox16, [](std::string& b) { b = awRealRf64(b, b.size() - 44); }), 4800, {}},
        {"RF64, ds64 stating 4 GB of data", edited(sox16, [](std::string& b) { b = awRealRf64(b, 0xFFFFFFFFULL); }), 4800, {}},
        {"RF64, data cut short", edited(sox16, [](std::string& b) {
             b = awRealRf64(b, b.size() - 44);
             b.resize(b.size() - 500 * 2);
         }), 4300, {}},
        {"RF64, ds64 stating 8 EB of data", edited(sox16, [](std::string& b) { b = awRealRf64(b, 0x8000000000000000ULL); }), 4800, {}},
        {"RIFX (sox -B)", rifx, 4800, {}},
        {"RIFX, streaming sizes 0xFFFFFFFF", edited(rifx, sized(0xFFFFFFFF, true)), 4800, {}},
        {"RIFX, a text trailer after it", appended(rifx, text), 4800, {}},
        {"AIFF", aiff, 4800, {}},
        {"AIFF to a pipe", [](AwRealTools& t) { return t.soxPipe(QStringLiteral("aiff")); }, 4800, {}},
        {"AIFF, SSND stating 0", edited(aiff, [](std::string& b) { awRealPut32(b, awRealChunkAt(b, "SSND") + 4, 0, true); }), 4800,
         {}},
        {"AIFF, FORM stating 0xFFFFFFFF, SSND cut short", edited(aiff, [](std::string& b) {
             awRealPut32(b, 4, 0xFFFFFFFF, true);
             b.resize(awRealChunkAt(b, "SSND") + 16 + 4300 * 2);
         }), 4300, {}},
        {"AIFF, FORM stating 0, an APEv2 tag after it", edited(aiff, [ape](std::string& b) {
             awRealPut32(b, 4, 0, true);
             b += ape;
         }), 4800, {}},
        {"FLAC (flac)", [](AwRealTools& t) { return t.encoded("flac", "-s -f -o {out} {in}", "tone.flac"); }, 4800, {}},
        {"Ogg Vorbis (oggenc)", [](AwRealTools& t) { return t.encoded("oggenc", "-Q -o {out} {in}", "tone.ogg"); }, 4800, {}},
        {"MP3 with ID3 tags (lame, id3v2)", [](AwRealTools& t) {
             t.encoded("lame", "--quiet {in} {out}", "tone.mp3");
             t.run(QStringLiteral("id3v2"), {QStringLiteral("-t"), QStringLiteral("Titulo"), QStringLiteral("-a"), QStringLiteral("Ana"),
                                             t.file(QStringLiteral("tone.mp3"))});
             std::string bytes = t.bytesOf(t.file(QStringLiteral("tone.mp3")));
             if (bytes.compare(0, 3, "ID3") != 0) t.error += "id3v2 wrote no tag\n";
             return bytes;
         }, 4800, {}},
        {"cue labels after the sound (LIST adtl)", edited(sox16, [](std::string& b) {
             b += awRealCueLabels();
             awRealPut32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
         }), 4800, {}},
        {"a comment of 3000 letters (LIST INFO)",
         edited(sox16, awRealBeforeSound(da::chunk("LIST", "INFOICMT" + std::string("\xB8\x0B\x00\x00", 4) +
                                                               std::string(3000, 'c') + std::string("ISFT\x04\x00\x00\x00sox", 11) +
                                                               std::string(1, '\0'),
                                                   false))),
         4800, {}},
        // libsndfile reads on past the sound data into these LIST chunks and never returns.
        {"a LIST whose entry states 4 GB after the RIFF chunk", appended(sox16, awRealBadList(false)), -1, listMessage},
        {"RIFX, the same LIST after it", edited(rifx, [](std::string& b) { b += awRealBadList(true); }), -1, listMessage},
        {"RF64, the same LIST after it", edited(sox16, [](std::string& b) { b = awRealRf64(b, b.size() - 44) + awRealBadList(false); }),
         -1, listMessage},
        // It reads a LIST's first word as an entry's name when it is no list type (INFO, adtl),
        // and the 4 bytes after it as that entry's size: this one wraps its count back to the start.
        {"a LIST whose first word is no type", edited(sox16, awRealBeforeSound(da::chunk("LIST", std::string("abcd\xF8\xFF\xFF\xFF", 8) + std::string(8, '\0'), false))),
         -1, "a entrada \"abcd\" do bloco \"LIST\" diz ter mais bytes do que o bloco tem"},
        // It seeks past the sound by the ds64 chunk's length taken as signed; that failing, it
        // reads the sound as chunks, here such a LIST.
        {"RF64, ds64 stating 8 EB, the LIST at the sound's place", edited(sox16, [](std::string& b) {
             b = awRealRf64(b, 0x8000000000000000ULL);
             b.insert(awRealChunkAt(b, "data") + 8, awRealBadList(false));
         }), -1, listMessage},
    };
}

// Every frame libsndfile hands out, in blocks.
std::int64_t awRealReadAll(SNDFILE* file, int channels) {
    std::vector<float> block(static_cast<std::size_t>(1024) * static_cast<std::size_t>(channels));
    std::int64_t total = 0;
    for (sf_count_t got; (got = sf_readf_float(file, block.data(), 1024)) > 0;) total += got;
    return total;
}

TEST(AudioWalkRealFiles, TakesWhatLibsndfileReadsWholeAndRefusesWhatHoldsIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    AwRealTools tools(dir.path());
    int n = 0;
    for (const AwRealCase& c : awRealCases()) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.make(tools);
        ASSERT_TRUE(tools.error.empty()) << tools.error;
        ASSERT_FALSE(bytes.empty());
        const QString path = dir.filePath(QStringLiteral("case_%1").arg(n++));
        ASSERT_TRUE(da::writeFile(path, bytes));

        const TavrixAudioWalk walk = tavrixWalkAudioFile(path);
        if (c.frames < 0) {
            EXPECT_EQ(walk.verdict, TavrixAudioWalk::Verdict::damaged);
            EXPECT_EQ(walk.problem, c.refusal);
            auto why = std::make_shared<std::string>();
            ASSERT_TRUE(da::answersWithin([path, why] {
                try {
                    TavrixSoundFile sound(path);
                } catch (const std::runtime_error& e) {
                    *why = e.what();
                }
            }));
            EXPECT_EQ(*why, "o arquivo de áudio está danificado: " + c.refusal);
            continue;
        }
        EXPECT_TRUE(walk.accepted()) << walk.refusal();

        SF_INFO direct{};
        SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &direct);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        const std::int64_t alone = c.alone >= 0 ? c.alone : c.frames;
        EXPECT_EQ(direct.frames, alone);
        EXPECT_EQ(awRealReadAll(file, direct.channels), alone);
        sf_close(file);

        try {
            TavrixSoundFile sound(path);
            EXPECT_EQ(sound.info().frames, c.frames);
            EXPECT_EQ(awRealReadAll(sound.get(), sound.info().channels), c.frames);
        } catch (const std::runtime_error& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

}  // namespace
}  // namespace tavrix
