/*
 * Runs the stem separator executable as a child process and checks its line protocol, the files it
 * leaves and the audio in them. A session starts the program and takes its READY line; from then
 * on one written line is paired with one answer line, so reads and writes have to stay in step.
 * The tests make audio in a temporary folder, send JSON requests and decode the stems to compare
 * them with the input. The code is built only where TAVRIX_STEM_SEPARATOR is defined, and that
 * macro also holds the program path.
 */
#ifdef TAVRIX_STEM_SEPARATOR

#include "stem_test_support.h"

#include "../core/damaged_audio_test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using namespace stem_test;
using StemProgramJson = nlohmann::ordered_json;

// The real program, driven a line at a time as the app drives it.
class StemProgramSession {
public:
    // READY is taken here so that the first ask() reads its own answer. The checks are EXPECT
    // because ASSERT returns from the function, which a constructor does not allow; after a failed
    // start the test runs on and fails at its first answer.
    StemProgramSession() {
        process_.start(QStringLiteral(TAVRIX_STEM_SEPARATOR), QStringList());
        EXPECT_TRUE(process_.waitForStarted(10000));
        EXPECT_EQ(nextLine(), "READY");
    }
    // A test that stops early at an ASSERT leaves the program running, so it is killed and given 5
    // seconds to go. After a normal exit there is nothing to do.
    ~StemProgramSession() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // Loops because new data may hold only part of a line. The 60 seconds apply to each wait, not
    // to the whole line. On a timeout or a program that has ended the result is "<no line>", which
    // is not JSON, so parsing it gives no object.
    std::string nextLine() {
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(60000)) return "<no line>";
        }
        return process_.readLine().trimmed().toStdString();
    }
    // The newline ends the request, so the line itself must not contain one. Any unread line left
    // from before would be taken as this answer.
    std::string ask(const std::string& line) {
        process_.write(QByteArray::fromStdString(line + "\n"));
        return nextLine();
    }
    // dump() without an indent keeps the request on one line. Parsing with exceptions off turns a
    // malformed answer into a discarded value, which fails is_object(); value() would throw on it.
    StemProgramJson request(const QString& input, const QString& outputDir) {
        StemProgramJson request;
        request["input"] = input.toStdString();
        request["output_dir"] = outputDir.toStdString();
        const std::string answer = ask(request.dump());
        return StemProgramJson::parse(answer, nullptr, false);
    }
    QProcess& process() { return process_; }

private:
    QProcess process_;
};

// format is a libsndfile major type combined with a subtype, and the extension in fileName goes
// with it.
struct StemProgramFormatCase {
    const char* name;
    const char* fileName;
    int format;
    int channels;
};

// gtest finds this by argument lookup, so it must stay in the namespace of the struct. Without it
// a failure would print the raw bytes of the row.
void PrintTo(const StemProgramFormatCase& row, std::ostream* out) { *out << row.name; }

class StemSeparatorProgram : public ::testing::TestWithParam<StemProgramFormatCase> {};

TEST_P(StemSeparatorProgram, StemsSumBackToTheInputAndTheManifestComesLast) {
    const StemProgramFormatCase& row = GetParam();
    QTemporaryDir dir;
    const QString input = dir.filePath(QString::fromLatin1(row.fileName));
    // 1.3 seconds at 44100 Hz are 57330 frames, which is not a multiple of the 4096-frame block
    // the fixture is written in.
    ASSERT_TRUE(writeStemFixture(input, row.format, row.channels, 44100, 1.3, stemMixSample));
    const QString out = dir.filePath(QStringLiteral("cache/entry"));
    // The folder must exist before a watch can be put on it.
    ASSERT_TRUE(QDir().mkpath(out));

    // Every name that appears in the folder, in order, to see what is written where.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Added before the program starts, since inotify reports only what happens after this call.
    // IN_CREATE shows a temporary name being opened, IN_MOVED_TO the rename to the final name.
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(out).constData(), IN_CREATE | IN_MOVED_TO), 0);

    StemProgramSession program;
    const StemProgramJson answer = program.request(input, out);
    ASSERT_TRUE(answer.is_object());
    // ordered_json keeps the keys as they were written, so this compares their order too; plain
    // json would sort them.
    std::vector<std::string> keys;
    for (auto it = answer.begin(); it != answer.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "sample_rate", "duration_seconds", "guitar_stem_is_approximation", "model"}));
    EXPECT_EQ(answer["ok"], true);
    // The kind is checked apart from the value because nlohmann compares 44100 and 44100.0 as
    // equal.
    EXPECT_TRUE(answer["sample_rate"].is_number_integer());
    EXPECT_EQ(answer["sample_rate"], 44100);
    EXPECT_TRUE(answer["duration_seconds"].is_number_float());
    EXPECT_EQ(answer["guitar_stem_is_approximation"], true);
    EXPECT_TRUE(answer["model"].is_string());

    std::vector<std::pair<uint32_t, std::string>> events;
    // The bytes are read in place as inotify_event, so the buffer needs that type's alignment.
    alignas(inotify_event) char buffer[8192];
    // The watch does not block, so read() fails once the queue is empty and the loop ends instead
    // of hanging.
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            events.emplace_back(event->mask & (IN_CREATE | IN_MOVED_TO), event->len ? event->name : "");
            // Records differ in length: a fixed header, then len bytes of name with its padding. A
            // fixed step would land inside a name.
            p += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    std::vector<std::string> created, renamed;
    // Splits the events by kind and keeps the order within each. With the manifest renamed last, a
    // folder that has one already has both stems under their final names.
    for (const auto& [mask, name] : events) (mask == IN_CREATE ? created : renamed).push_back(name);
    EXPECT_EQ(created, (std::vector<std::string>{"guitar_proxy.wav.tmp", "rest.wav.tmp", "manifest.json.tmp"}));
    EXPECT_EQ(renamed, (std::vector<std::string>{"guitar_proxy.wav", "rest.wav", "manifest.json"}));
    // No .tmp name may remain. The list is sorted by name, which puts the manifest between the
    // stems although it was written last.
    EXPECT_EQ(QDir(out).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("guitar_proxy.wav"), QStringLiteral("manifest.json"), QStringLiteral("rest.wav")}));

    QFile manifestFile(out + QStringLiteral("/manifest.json"));
    ASSERT_TRUE(manifestFile.open(QIODevice::ReadOnly));
    const auto manifest = StemProgramJson::parse(manifestFile.readAll().toStdString(), nullptr, false);
    ASSERT_TRUE(manifest.is_object());
    keys.clear();
    for (auto it = manifest.begin(); it != manifest.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"sample_rate", "duration_seconds", "guitar_stem_is_approximation", "model",
                                              "unavailable", "input_file"}));
    EXPECT_TRUE(manifest["sample_rate"].is_number_integer());
    EXPECT_EQ(manifest["duration_seconds"], answer["duration_seconds"]);
    EXPECT_EQ(manifest["guitar_stem_is_approximation"], true);
    EXPECT_EQ(manifest["model"], answer["model"]);
    EXPECT_EQ(manifest["unavailable"], false);
    EXPECT_EQ(manifest["input_file"], input.toStdString());

    // The decoded input is the reference, not the generated signal, because Ogg and MP3 do not
    // give back the samples they were made from.
    const StemAudio source = readStemAudio(input);
    const StemAudio guitar = readStemAudio(out + QStringLiteral("/guitar_proxy.wav"));
    const StemAudio rest = readStemAudio(out + QStringLiteral("/rest.wav"));
    for (const StemAudio* stem : {&guitar, &rest}) {
        // The stems are float WAV whatever the input was. Rounding to 16 bits could shift a sample
        // by about 1.5e-5, more than the 1e-5 allowed for the sum below.
        EXPECT_EQ(stem->format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        EXPECT_EQ(stem->sampleRate, source.sampleRate);
        EXPECT_EQ(stem->channels, source.channels);
        EXPECT_EQ(stem->frames(), source.frames());
    }
    EXPECT_DOUBLE_EQ(answer["duration_seconds"].get<double>(), static_cast<double>(source.frames()) / 44100.0);
    // The loop below indexes both stems by the size of the source, so a shorter stem has to stop
    // the test here.
    ASSERT_EQ(guitar.samples.size(), source.samples.size());
    ASSERT_EQ(rest.samples.size(), source.samples.size());
    double worst = 0.0;
    for (size_t i = 0; i < source.samples.size(); ++i)
        worst = std::max(worst, std::abs(static_cast<double>(guitar.samples[i]) + rest.samples[i] - source.samples[i]));
    EXPECT_LE(worst, 1e-5);
    // The mask did something: neither stem is silent nor the whole input.
    EXPECT_GT(stemEnergy(guitar.samples), 0.05 * stemEnergy(source.samples));
    EXPECT_GT(stemEnergy(rest.samples), 0.05 * stemEnergy(source.samples));
}

// The lambda makes the row name the end of the test name, as in "/Mp3". gtest needs these names
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, StemSeparatorProgram,
    ::testing::Values(StemProgramFormatCase{"StereoWav", "mix.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
                      StemProgramFormatCase{"MonoWav", "mix.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1},
                      StemProgramFormatCase{"Aiff", "mix.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2},
                      StemProgramFormatCase{"Flac", "mix.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2},
                      StemProgramFormatCase{"Ogg", "mix.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2},
                      StemProgramFormatCase{"Mp3", "mix.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The gains scale the sine on each side; a mono file uses leftGain alone. A share is the energy of
// all channels of the proxy over that of the input, and 1.02 leaves a little room above the whole.
struct StemProgramBandCase {
    const char* name;
    int channels;
    double hz;
    double leftGain;
    double rightGain;
    double minShare;  // of the input's energy that lands in the guitar proxy
    double maxShare;
};

// The same 1 kHz tone gives at least 0.9 hard left but at most 0.3 in the centre, and mono is not
// treated as centre: 440 Hz mono also gives 0.9 or more. Outside the band the place does not help,
// as 40 Hz hard left shows.
TEST(StemSeparatorProgramMask, BandAndStereoPlaceDecideTheGuitarShare) {
    const StemProgramBandCase rows[] = {
        {"40 Hz mono", 1, 40.0, 1.0, 1.0, 0.0, 0.02},
        {"440 Hz mono", 1, 440.0, 1.0, 1.0, 0.9, 1.02},
        {"12 kHz mono", 1, 12000.0, 1.0, 1.0, 0.0, 0.02},
        {"1 kHz hard left", 2, 1000.0, 1.0, 0.0, 0.9, 1.02},
        {"1 kHz centre", 2, 1000.0, 1.0, 1.0, 0.05, 0.3},
        {"40 Hz hard left", 2, 40.0, 1.0, 0.0, 0.0, 0.02},
    };
    QTemporaryDir dir;
    // One session serves all the rows, so a row also depends on the program going on after the one
    // before.
    StemProgramSession program;
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString input = dir.filePath(QStringLiteral("tone%1.wav").arg(index));
        // index goes up here, after the input name has used it, so tone0.wav goes with out0. The
        // folder is not made by the test; the program has to create it.
        const QString out = dir.filePath(QStringLiteral("out%1").arg(index++));
        ASSERT_TRUE(writeStemFixture(input, SF_FORMAT_WAV | SF_FORMAT_FLOAT, row.channels, 48000, 1.0,
                                     [&](int channel, double t) {
                                         const double gain = channel == 0 ? row.leftGain : row.rightGain;
                                         return static_cast<float>(0.4 * gain * std::sin(2.0 * M_PI * row.hz * t));
                                     }));
        ASSERT_EQ(program.request(input, out).value("ok", false), true);
        const double share = stemEnergy(readStemAudio(out + QStringLiteral("/guitar_proxy.wav")).samples) /
                             stemEnergy(readStemAudio(input).samples);
        EXPECT_GE(share, row.minShare);
        EXPECT_LE(share, row.maxShare);
    }
}

TEST(StemSeparatorProgramRequests, BadRequestsAnswerOkFalseWriteNothingAndServingGoesOn) {
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.wav"));
    ASSERT_TRUE(writeStemFixture(good, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 0.3, stemMixSample));
    const QString text = dir.filePath(QStringLiteral("notes.wav"));
    QFile notes(text);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("this is not audio at all, only words\n");
    notes.close();
    const QString damaged = dir.filePath(QStringLiteral("riff.wav"));
    ASSERT_TRUE(damaged_audio::writeFile(damaged, damaged_audio::list74()));
    const QString out = dir.filePath(QStringLiteral("out"));
    // Builds a well-formed request, so that only the input file can be at fault.
    auto requestLine = [&](const QString& input) {
        StemProgramJson request;
        request["input"] = input.toStdString();
        request["output_dir"] = out.toStdString();
        return request.dump();
    };
    // The first five lines fail as requests: no JSON, an array, no output_dir, a number as input
    // and a missing closing brace. The last three are well formed but name an input that cannot be
    // used.
    const std::string bad[] = {
        "not json at all",
        "[\"input\", \"output_dir\"]",
        "{\"input\": \"" + good.toStdString() + "\"}",
        "{\"input\": 5, \"output_dir\": \"" + out.toStdString() + "\"}",
        "{\"input\": \"" + good.toStdString() + "\", \"output_dir\": \"x\"",
        requestLine(dir.filePath(QStringLiteral("missing.wav"))),
        requestLine(text),
        requestLine(damaged),  // libsndfile never returned on it
    };
    StemProgramSession program;
    for (const std::string& line : bad) {
        SCOPED_TRACE(line);
        const auto answer = StemProgramJson::parse(program.ask(line), nullptr, false);
        ASSERT_TRUE(answer.is_object());
        EXPECT_EQ(answer["ok"], false);
        EXPECT_TRUE(answer["error"].is_string());
        // A folder that does not exist lists as empty too, so this holds whether or not the
        // program made it.
        EXPECT_TRUE(QDir(out).entryList(QDir::Files).isEmpty());
        // A good request right after the bad one also shows that the bad line got exactly one
        // answer; a second one would be read here instead.
        const auto next = program.request(good, out);
        EXPECT_EQ(next.value("ok", false), true);
        // Clears the good stems, or the emptiness check of the next row would find them.
        QDir(out).removeRecursively();
    }
}

TEST(StemSeparatorProgramExit, ShutdownLineAndClosedInputBothEndWithStatusZero) {
    // Each way of ending needs its own session, since the program is gone afterwards.
    for (const bool closeInput : {false, true}) {
        SCOPED_TRACE(closeInput ? "closed input" : "__shutdown__");
        StemProgramSession program;
        // The shutdown word is sent with leading spaces and a CRLF, so it has to be recognised
        // with the space around it ignored.
        if (closeInput)
            program.process().closeWriteChannel();
        else
            program.process().write("  __shutdown__\r\n");
        ASSERT_TRUE(program.process().waitForFinished(10000));
        EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.process().exitCode(), 0);
        // READY was already taken by the session, so any output here would be an extra line
        // printed on the way out.
        EXPECT_TRUE(program.process().readAllStandardOutput().isEmpty());
    }
}

}  // namespace
}  // namespace tavrix

#endif  // TAVRIX_STEM_SEPARATOR
