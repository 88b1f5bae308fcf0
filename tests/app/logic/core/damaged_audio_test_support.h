#pragma once

// Music files whose headers state more than the file holds, for every reader that hands a file to
// libsndfile, and a bound for calls that once never returned on them. A few of them libsndfile
// reads whole all the same (a data chunk cut short reads to the file's end): the app's header walk
// takes those, the WAV readers still judge them for themselves.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrix::damaged_audio {

// 74 bytes: a RIFF stating 2862 bytes, and a LIST chunk whose INFO entry states about 4 GB.
// libsndfile 1.2's sf_open never returned on it.
inline std::string list74() {
    return QByteArray::fromHex("524946462e0b000057415645666d74201000000001000200"
                               "44ac000010b10200040010004c49535411000000494e464f"
                               "4953fffff7ffffffff03000000006461"
                               "7461f00a000000000000")
        .toStdString();
}

inline void put(std::string& out, std::uint64_t value, int bytes, bool big) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * (big ? bytes - 1 - i : i))) & 0xFF));
}

// A chunk of `content`, padded to an even length, its size as stated (the content's by default).
inline std::string chunk(const std::string& id, const std::string& content, bool big, std::int64_t stated = -1) {
    std::string out = id;
    put(out, stated < 0 ? content.size() : static_cast<std::uint64_t>(stated), 4, big);
    out += content;
    if (content.size() % 2 == 1) out.push_back('\0');
    return out;
}

// RIFF (or RIFX) WAVE of 16-bit mono at 44100 Hz: the format chunk, `middle`, the data chunk.
inline std::string wave(bool big, const std::string& middle, const std::string& data) {
    std::string fmt;
    put(fmt, 1, 2, big);
    put(fmt, 1, 2, big);
    put(fmt, 44100, 4, big);
    put(fmt, 88200, 4, big);
    put(fmt, 2, 2, big);
    put(fmt, 16, 2, big);
    const std::string chunks = chunk("fmt ", fmt, big) + middle + data;
    std::string out = big ? "RIFX" : "RIFF";
    put(out, 4 + chunks.size(), 4, big);
    return out + "WAVE" + chunks;
}

struct Case {
    std::string name;
    std::string bytes;
    std::string problem;  // what the app's walk finds, or the WAV readers when the walk takes it
    bool walkTakes = false;  // libsndfile reads it to the file's end, so the walk takes it
};

// Every chunk a WAV reader meets stating more than the file holds, little- and big-endian.
inline std::vector<Case> wavCases() {
    std::vector<Case> cases{{"the 74-byte file", list74(), "o bloco \"RIFF\" diz ter mais bytes do que o arquivo tem"}};
    const std::string audio(400, '\x10');
    for (const bool big : {false, true}) {
        const std::string kind = big ? "RIFX, " : "RIFF, ";
        const std::string data = chunk("data", audio, big);
        std::string info = "INFO";
        info += "ISFT";
        put(info, 0xFFFFFFF7, 4, big);
        info += std::string(6, 'x');
        std::string fmtPastTheEnd = big ? "RIFX" : "RIFF";
        put(fmtPastTheEnd, 16, 4, big);
        fmtPastTheEnd += "WAVEfmt ";
        put(fmtPastTheEnd, 0xFFFFFFF0, 4, big);
        fmtPastTheEnd += std::string(4, '\0');
        std::string riffPastTheEnd = wave(big, {}, data);
        riffPastTheEnd.resize(riffPastTheEnd.size() - 100);
        std::string cutData = wave(big, {}, data);
        cutData.resize(cutData.size() - 100);  // a download cut short, its RIFF size told so
        std::string riffSize;
        put(riffSize, cutData.size() - 8, 4, big);
        cutData.replace(4, 4, riffSize);
        cases.push_back({kind + "\"fmt \" stating 4 GB", fmtPastTheEnd, "o bloco \"fmt \" diz ter mais bytes do que o arquivo tem"});
        cases.push_back({kind + "LIST stating 4 GB", wave(big, chunk("LIST", "INFO", big, 0xFFFFFFF0), data),
                         "o bloco \"LIST\" diz ter mais bytes do que o arquivo tem"});
        cases.push_back({kind + "LIST entry stating 4 GB", wave(big, chunk("LIST", info, big), data),
                         "a entrada \"ISFT\" do bloco \"LIST\" diz ter mais bytes do que o bloco tem"});
        // Behind the sound, a LIST whose last entry's head runs out of the chunk; its size, read
        // partly from the bytes after, wraps libsndfile's 32-bit count back inside the chunk.
        std::string straddleSize;
        put(straddleSize, 0xFFFFFFF7, 4, big);
        std::string straddle = "LIST";
        put(straddle, 17, 4, big);
        straddle += "INFOIXYZ";
        put(straddle, 0, 4, big);
        straddle += "IABC" + straddleSize;
        cases.push_back({kind + "LIST entry running out of its chunk", wave(big, {}, data) + straddle,
                         "a entrada \"IABC\" do bloco \"LIST\" diz ter mais bytes do que o bloco tem"});
        cases.push_back({kind + "data cut short", cutData, "o bloco \"data\" diz ter mais bytes do que o arquivo tem", true});
        cases.push_back({kind + "data stating 4 GB", wave(big, {}, chunk("data", audio, big, 0xFFFFFFF0)),
                         "o bloco \"data\" diz ter mais bytes do que o arquivo tem", true});
        cases.push_back({kind + "unknown chunk stating 4 GB", wave(big, chunk("abcd", "xy", big, 0xFFFFFFF7), data),
                         "o bloco \"abcd\" diz ter mais bytes do que o arquivo tem"});
        cases.push_back({kind + "RIFF size past the end", riffPastTheEnd,
                         std::string("o bloco \"") + (big ? "RIFX" : "RIFF") + "\" diz ter mais bytes do que o arquivo tem", true});
    }
    return cases;
}

// The other containers the songs take (libsndfile reads them by their content).
inline std::vector<Case> otherCases() {
    std::string comm;
    put(comm, 1, 2, true);
    put(comm, 100, 4, true);
    put(comm, 16, 2, true);
    comm += std::string("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10);  // 44100 as an 80-bit float
    const auto form = [](const std::string& chunks) {
        std::string out = "FORM";
        put(out, 4 + chunks.size(), 4, true);
        return out + "AIFF" + chunks;
    };
    const std::string ssnd = chunk("SSND", std::string(8, '\0') + std::string(200, '\x10'), true);
    std::string aiffCut = form(chunk("COMM", comm, true) + ssnd);
    aiffCut.resize(aiffCut.size() - 50);

    std::string flac = "fLaC";
    flac += std::string("\x00\x00\x00\x22", 4) + std::string(34, '\0');  // STREAMINFO
    std::string comments;
    put(comments, 6, 4, false);
    comments += "tavrix";
    put(comments, 1, 4, false);
    put(comments, 0xFFFFFFF0, 4, false);  // a comment stating 4 GB
    comments += "TITLE=x";
    std::string flacComments = flac + '\x84';
    put(flacComments, comments.size(), 3, true);
    flacComments += comments;
    std::string flacBlock = flac + '\x81';
    put(flacBlock, 0xFFFFF0, 3, true);
    flacBlock += std::string(16, '\0');

    std::string ogg = std::string("OggS\0\x02", 6) + std::string(20, '\0') + '\x02' + "\xFF\xFF";
    ogg += std::string(300, 'v');  // the page states 510 bytes

    std::string id3 = std::string("ID3\x03\x00\x00\x7F\x7F\x7F\x7F", 10) + std::string(40, '\0');

    std::string rf64 = "RF64";
    put(rf64, 0xFFFFFFFF, 4, false);
    rf64 += "WAVE";
    std::string ds64;
    put(ds64, 172, 8, false);              // RIFF: the file's length less 8
    put(ds64, 0xFFFFFFFF00ULL, 8, false);  // data: a terabyte
    put(ds64, 100, 8, false);
    put(ds64, 0, 4, false);
    rf64 += chunk("ds64", ds64, false) + wave(false, {}, {}).substr(12);  // and the format chunk
    rf64 += chunk("data", std::string(100, '\x10'), false, 0xFFFFFFFF);

    // Chunks libsndfile walks into where the chunk list does not send it: the content of a second
    // format chunk, and the entries of an INFO chunk standing alone.
    std::string wavFmt = wave(false, {}, {}).substr(12);
    std::string entry4g = "IXYZ";
    put(entry4g, 0xFFFFFFF7, 4, false);
    entry4g += "xx";
    const std::string secondFmt = wavFmt + "fmt " + std::string("\x16\x00\x00\x00", 4) + chunk("LIST", "INFO" + entry4g, false);
    const auto riffOf = [](const std::string& chunks) {
        std::string out = "RIFF";
        put(out, 4 + chunks.size(), 4, false);
        return out + "WAVE" + chunks;
    };
    const std::string wavData = chunk("data", std::string(400, '\x10'), false);

    return {
        {"RIFF, a LIST behind a second \"fmt \"", riffOf(secondFmt + wavData),
         "a entrada \"IXYZ\" do bloco \"LIST\" diz ter mais bytes do que o bloco tem"},
        {"RIFF, an INFO chunk's entry stating 4 GB", riffOf(wavFmt + chunk("INFO", entry4g, false) + wavData),
         "a entrada \"IXYZ\" do bloco \"INFO\" diz ter mais bytes do que o bloco tem"},
        {"AIFF, FORM and SSND cut short", aiffCut, "o bloco \"FORM\" diz ter mais bytes do que o arquivo tem", true},
        {"AIFF, COMM stating 4 GB", form(chunk("COMM", comm, true, 0xFFFFFFF0) + ssnd),
         "o bloco \"COMM\" diz ter mais bytes do que o arquivo tem"},
        {"FLAC, a metadata block stating 16 MB", flacBlock, "um bloco de metadados FLAC diz ter mais bytes do que o arquivo tem"},
        {"FLAC, a comment stating 4 GB", flacComments, "um comentário FLAC passa do fim do seu bloco"},
        {"FLAC, metadata cut short", flac, "o arquivo acaba no meio dos metadados FLAC"},
        {"Ogg, a page stating more than there is", ogg, "uma página Ogg diz ter mais bytes do que o arquivo tem"},
        {"MP3, an ID3 tag stating 256 MB", id3, "a etiqueta ID3 diz ter mais bytes do que o arquivo tem"},
        {"RF64, data stating a terabyte", rf64, "o bloco \"data\" diz ter mais bytes do que o arquivo tem", true},
    };
}

// Every case the app's header walk refuses.
inline std::vector<Case> allCases() {
    std::vector<Case> all;
    for (std::vector<Case> part : {wavCases(), otherCases()})
        for (Case& c : part)
            if (!c.walkTakes) all.push_back(std::move(c));
    return all;
}

// The cases libsndfile reads to the file's end, which the walk takes.
inline std::vector<Case> casesTheWalkTakes() {
    std::vector<Case> taken;
    for (std::vector<Case> part : {wavCases(), otherCases()})
        for (Case& c : part)
            if (c.walkTakes) taken.push_back(std::move(c));
    return taken;
}

inline bool writeFile(const QString& path, const std::string& bytes) {
    QFile out(path);
    return out.open(QIODevice::WriteOnly) &&
           out.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
}

// Runs `work` on a thread of its own and answers whether it returned within `limit`, generous
// against any machine's speed: a call that never returns is left running (detached) instead of
// holding the test program for good, so `work` owns everything it uses (captures by value).
inline bool answersWithin(std::function<void()> work, std::chrono::seconds limit = std::chrono::seconds(20)) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, work = std::move(work)] {
        work();
        const std::lock_guard lock(shared->mutex);
        shared->finished = true;
        shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    return shared->done.wait_for(lock, limit, [&] { return shared->finished; });
}

}  // namespace tavrix::damaged_audio
