// The seed corpora of the WAV readers, the songs' header walk, the backup restore and the stem
// separation request line: valid files of every form each reader takes, made here.
#include "features/presets/domain/tavrix_song_board.h"
#include "features/presets/domain/tavrix_user_preset.h"
#include "features/profile/domain/tavrix_profile_dates.h"
#include "features/tone_match/infrastructure/tone_match_wav.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Makes the inputs for the targets that read audio, backups and stem request lines. One table of
// WAV forms is turned into bytes by seedWav, which assembles chunks from little-endian fields, and
// the same forms and damaged LIST file go to three folders. Other audio containers are written to
// disk by libsndfile, while backups are built from the app's own preset and board types so that
// they match its JSON. Results are combined into one flag, so most failures are reported only at
// the end; a folder that cannot be created returns false at once.
bool seedWrite(const QString& folder, const QString& name, const QByteArray& bytes) {
    QFile f(folder + QLatin1Char('/') + name);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Writes the lowest bytes of v, least significant first, and drops the rest. A negative sample
// cast to unsigned therefore keeps its two's complement form at any width: -2 in three bytes is FE
// FF FF.
void seedLe(QByteArray& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The id must have at least four characters. The size field states the body without the padding
// byte: 511 mono frames of 24 bits are 1533 bytes, so the field says 1533 and 1534 bytes follow.
void seedChunk(QByteArray& out, const char* id, const QByteArray& body) {
    out.append(id, 4);
    seedLe(out, static_cast<std::uint64_t>(body.size()), 4);
    out.append(body);
    if (body.size() % 2) out.append('\0');  // chunks keep an even size
}

// One row describes one file. The subFormat is read for the extensible format and stays 0 in the
// other rows, because seedWav also takes a 3 there as float.
struct SeedWavForm {
    const char* name;
    std::uint16_t format;  // 1 PCM, 3 float, 0xFFFE extensible
    std::uint16_t subFormat;
    int bits;
    int channels;
    int rate;
    int frames;
    bool listChunk;
};

// A decaying impulse, as a cabinet's impulse response looks, in the given form.
QByteArray seedWav(const SeedWavForm& form) {
    // Bytes in one frame across all channels: 32-bit stereo gives 2 * 32 / 8 = 8, and at 96000 Hz
    // the byte rate below is 768000.
    const int blockAlign = form.channels * form.bits / 8;
    QByteArray fmt;
    seedLe(fmt, form.format, 2);
    seedLe(fmt, static_cast<std::uint64_t>(form.channels), 2);
    seedLe(fmt, static_cast<std::uint64_t>(form.rate), 4);
    seedLe(fmt, static_cast<std::uint64_t>(form.rate) * static_cast<std::uint64_t>(blockAlign), 4);
    seedLe(fmt, static_cast<std::uint64_t>(blockAlign), 2);
    seedLe(fmt, static_cast<std::uint64_t>(form.bits), 2);
    if (form.format == 0xFFFE) {
        // The extension's own length: 2 bytes of valid bits, 4 of channel mask and a 16-byte
        // sub-format GUID make 22. The whole fmt chunk is then 16 + 2 + 22 = 40 bytes.
        seedLe(fmt, 22, 2);
        seedLe(fmt, static_cast<std::uint64_t>(form.bits), 2);
        // Speaker positions: 4 is front centre for mono, 3 is front left plus front right. Any
        // count other than one gets 3, so a form with more than two channels needs its own mask.
        seedLe(fmt, form.channels == 1 ? 4 : 3, 4);
        // The format code fills the first two bytes of the GUID and the 14 bytes below complete
        // it. Their length is passed because they contain zeros.
        seedLe(fmt, form.subFormat, 2);
        fmt.append("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    QByteArray data;
    const bool isFloat = form.format == 3 || form.subFormat == 3;
    for (int i = 0; i < form.frames; ++i) {
        // The factor 0.9 leaves headroom, so no integer form overflows when scaled. All channels
        // of a frame get the same value.
        const double x = std::exp(-i / 40.0) * std::cos(i * 0.7) * 0.9;
        for (int c = 0; c < form.channels; ++c) {
            if (isFloat && form.bits == 32) {
                // The bit pattern is copied with memcpy, since a numeric cast would turn 0.9 into
                // 0.
                const float f = static_cast<float>(x);
                std::uint32_t u;
                std::memcpy(&u, &f, 4);
                seedLe(data, u, 4);
            } else if (isFloat) {
                std::uint64_t u;
                std::memcpy(&u, &x, 8);
                seedLe(data, u, 8);
            } else if (form.bits == 8) {
                // WAV stores 8-bit samples unsigned around 128: the first frame, 0.9, becomes 114
                // + 128 = 242.
                data.append(static_cast<char>(static_cast<int>(std::lround(x * 127.0)) + 128));
            } else {
                // The shift is done in 64 bits because 1 << 31 does not fit a signed 32-bit int.
                // In 16 bits the first frame is 0.9 * 32767, rounded to 29490 and stored as 32 73.
                const auto full = static_cast<std::int64_t>(std::llround(x * static_cast<double>((std::int64_t{1} << (form.bits - 1)) - 1)));
                seedLe(data, static_cast<std::uint64_t>(full), form.bits / 8);
            }
        }
    }
    QByteArray body("WAVE");
    seedChunk(body, "fmt ", fmt);
    // The body has 17 bytes, so this chunk also exercises the padding ahead of the data chunk.
    if (form.listChunk) seedChunk(body, "LIST", QByteArray("INFOISFT\x05\x00\x00\x00seed\x00", 17));
    seedChunk(body, "data", data);
    QByteArray out("RIFF");
    // The body already starts with WAVE, so this size is the file's length minus the 8 bytes of
    // RIFF id and size.
    seedLe(out, static_cast<std::uint64_t>(body.size()), 4);
    out.append(body);
    return out;
}

// A short tone through libsndfile in the given format, with the texts each container keeps.
bool seedSound(const QString& path, int format) {
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = format;
    // Returns null when this libsndfile cannot write the format. The caller treats that as a
    // failure for the listed containers but as a reason to skip MPEG.
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    // Set before any samples are written so that the texts can go into the file's header.
    sf_set_string(file, SF_STR_TITLE, "semente");
    sf_set_string(file, SF_STR_ARTIST, "Tavrix");
    std::vector<float> samples(400);
    // At 0.05 radians a sample and 8000 Hz this is a tone of about 64 Hz, and 400 samples hold
    // about three cycles in 50 ms.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(0.3 * std::sin(static_cast<double>(i) * 0.05));
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    // Closing completes the file, so its result decides whether the seed counts as written.
    return sf_close(file) == 0;
}

// The header walk's seeds: the WAV readers' forms, a file of every container the songs take as
// libsndfile writes it, ID3 tags in front, and the damaged LIST entry with and without a RIFF size
// stating too much.
bool seedAudioWalk(const QString& folder, const std::vector<SeedWavForm>& forms, const QByteArray& listEntry) {
    if (!QDir().mkpath(folder)) return false;
    bool ok = true;
    for (const auto& form : forms) ok &= seedWrite(folder, QString::fromLatin1(form.name) + QStringLiteral(".wav"), seedWav(form));
    const struct {
        const char* name;
        int format;
    } sounds[] = {
        {"rifx.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG},
        {"rf64.wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
        {"pcm16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"float.aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
        {"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    };
    for (const auto& sound : sounds) ok &= seedSound(folder + QLatin1Char('/') + QString::fromLatin1(sound.name), sound.format);
    // MPEG only where this libsndfile writes it.
    if (seedSound(folder + QStringLiteral("/layer3.mp3"), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III)) {
        // seedSound has already closed the file, so the bytes read back are complete.
        QFile mp3(folder + QStringLiteral("/layer3.mp3"));
        ok &= mp3.open(QIODevice::ReadOnly);
        // A 10-byte ID3v2.3 header whose last four bytes state a tag body of 16, followed by those
        // 16 zero bytes. The audio therefore starts at offset 26.
        ok &= seedWrite(folder, QStringLiteral("id3_layer3.mp3"), QByteArray("ID3\x03\x00\x00\x00\x00\x00\x10", 10) + QByteArray(16, '\0') + mp3.readAll());
    }
    ok &= seedWrite(folder, QStringLiteral("list_entry_4gb.wav"), listEntry);
    QByteArray riffTold = listEntry;
    // Bytes 4 to 7 hold the RIFF size, lowest byte first. Only the lower two are replaced, so this
    // works while the entry's length minus 8 fits in one byte; a longer entry needs the second
    // byte computed too.
    riffTold[4] = static_cast<char>(listEntry.size() - 8);
    riffTold[5] = '\0';
    ok &= seedWrite(folder, QStringLiteral("list_entry_4gb_riff_told.wav"), riffTold);
    return ok;
}

}  // namespace

// Writes <root>/tavrix_fuzz_wav_ir, tavrix_fuzz_tone_match_wav, tavrix_fuzz_audio_walk,
// tavrix_fuzz_stem_request and tavrix_fuzz_backup_restore; false when a file could not be written.
bool tavrixWriteReaderSeeds(const QString& root) {
    using namespace tavrix;
    const QString wavIr = root + QStringLiteral("/tavrix_fuzz_wav_ir");
    const QString toneMatch = root + QStringLiteral("/tavrix_fuzz_tone_match_wav");
    const QString stem = root + QStringLiteral("/tavrix_fuzz_stem_request");
    const QString backup = root + QStringLiteral("/tavrix_fuzz_backup_restore");
    // The audio walk folder is not in this list because seedAudioWalk creates its own.
    for (const QString& folder : {wavIr, toneMatch, stem, backup}) {
        if (!QDir().mkpath(folder)) return false;
    }
    bool ok = true;

    // The rows cover both plain and extensible headers, and 511 frames of 24 bits give an odd data
    // size that needs padding. Names become file names, so they must stay unique.
    const std::vector<SeedWavForm> forms = {
        {"pcm8_mono_44100", 1, 0, 8, 1, 44100, 300, false},
        {"pcm16_mono_48000", 1, 0, 16, 1, 48000, 1024, false},
        {"pcm16_stereo_44100_list", 1, 0, 16, 2, 44100, 700, true},
        {"pcm24_mono_48000", 1, 0, 24, 1, 48000, 511, false},
        {"pcm32_stereo_96000", 1, 0, 32, 2, 96000, 600, false},
        {"float32_mono_48000", 3, 0, 32, 1, 48000, 1000, true},
        {"float64_mono_48000", 3, 0, 64, 1, 48000, 256, false},
        {"extensible_pcm24_stereo", 0xFFFE, 1, 24, 2, 48000, 400, false},
        {"extensible_float_mono", 0xFFFE, 3, 32, 1, 44100, 333, false},
    };
    for (const auto& form : forms) {
        const QByteArray wav = seedWav(form);
        ok &= seedWrite(wavIr, QString::fromLatin1(form.name) + QStringLiteral(".wav"), wav);
        ok &= seedWrite(toneMatch, QString::fromLatin1(form.name) + QStringLiteral(".wav"), wav);
    }
    std::vector<float> clone(2400);
    for (std::size_t i = 0; i < clone.size(); ++i) clone[i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.05) * 0.5);
    ok &= seedWrite(toneMatch, QStringLiteral("clone.wav"), ToneMatchWav::encodeFloatMono(clone, false));
    ok &= seedWrite(toneMatch, QStringLiteral("clone_keep_level.wav"), ToneMatchWav::encodeFloatMono(clone, true));
    // A LIST chunk whose INFO entry states about 4 GB: libsndfile, handed the whole file, spent seconds on it.
    const QByteArray listEntry = QByteArray::fromBase64(
        "UklGRi4LAABXQVZFZm10IBAAAAABAAIARKwAABCxAgAEABAATElTVBEAAABJTkZPSVP///f/////AwAAAABkYXRh8AoAAAAAAAA=");
    ok &= seedWrite(wavIr, QStringLiteral("list_entry_4gb.wav"), listEntry);
    ok &= seedWrite(toneMatch, QStringLiteral("list_entry_4gb.wav"), listEntry);
    ok &= seedAudioWalk(root + QStringLiteral("/tavrix_fuzz_audio_walk"), forms, listEntry);

    // Raw literals keep both backslashes, which JSON reads as one. The shutdown word comes bare
    // and with surrounding white space; the last two lines are valid JSON without the text fields
    // of a request.
    const std::vector<QByteArray> lines = {
        R"({"input":"/home/ana/Música/faixa.flac","output_dir":"/home/ana/.cache/tavrix/stems/abc"})",
        R"({"output_dir":"C:\\Users\\Ana\\stems","input":"C:\\Users\\Ana\\faixa.mp3","extra":[1,2,{"x":null}]})",
        "__shutdown__",
        "  __shutdown__\r",
        R"({"input":3,"output_dir":"x"})",
        "[]",
    };
    for (std::size_t i = 0; i < lines.size(); ++i) ok &= seedWrite(stem, QStringLiteral("line_%1.txt").arg(i + 1), lines[i]);

    // Backups as the app writes them: presets, boards and shows with their setlists.
    using Json = nlohmann::ordered_json;
    // A fixed time keeps the dates in the seeds the same from run to run.
    const QDateTime created(QDate(2026, 3, 14), QTime(15, 30, 12));
    TavrixUserPreset preset{QStringLiteral("1765000000000001"), QStringLiteral("Meu Som"),
                            TavrixPresetValues(QStringLiteral("clean")), QStringLiteral("default_cabinet")};
    TavrixSongBoard board;
    board.id = QStringLiteral("1765000000000002");
    board.songName = QStringLiteral("Música");
    board.songSlots[0] = TavrixSongSlot{TavrixSongPresetBaseSource::factory, QStringLiteral("clean"), QStringLiteral("Limpo"),
                                        TavrixPresetValues(QStringLiteral("clean"))};
    // The ordered JSON type keeps keys in the order they are added here.
    Json full = Json::object();
    full["version"] = 1;
    full["exportedAt"] = tavrixIsoText(created).toStdString();
    full["userPresets"] = Json::array({preset.toJson()});
    full["songBoards"] = Json::array({board.toJson()});
    // The first show has two tracks in order and a date three days later; the second has no date
    // and no items. The backup fuzzer adds no songs before restoring, so the track ids 1 and 2
    // refer to nothing it has put there.
    full["shows"] = Json::array(
        {Json{{"name", "Show de sábado"},
              {"createdAt", tavrixIsoText(created).toStdString()},
              {"scheduledAt", tavrixIsoText(created.addDays(3)).toStdString()},
              {"items", Json::array({Json{{"trackId", 1}, {"position", 0}}, Json{{"trackId", 2}, {"position", 1}}})}},
         Json{{"name", "Ensaio"}, {"createdAt", tavrixIsoText(created.addSecs(60)).toStdString()}, {"scheduledAt", nullptr},
              {"items", Json::array()}}});
    // Keeps every top-level key with an empty list, which differs from leaving the key out.
    Json empty = Json::object();
    empty["version"] = 1;
    empty["exportedAt"] = tavrixIsoText(created).toStdString();
    empty["userPresets"] = Json::array();
    empty["songBoards"] = Json::array();
    empty["shows"] = Json::array();
    ok &= seedWrite(backup, QStringLiteral("full.json"), QByteArray::fromStdString(full.dump()));
    ok &= seedWrite(backup, QStringLiteral("empty.json"), QByteArray::fromStdString(empty.dump()));
    ok &= seedWrite(backup, QStringLiteral("nested.json"), R"({"version":1,"shows":[[[[[]]]]]})");
    return ok;
}
