#pragma once
// A tone library of the size IR collectors keep (10,000 and 40,000 items), made the way the
// library itself holds one: three cabinet impulse responses to every amp model, each item a clone
// of the record that importing a built-in cabinet or amp model writes (analysis, probe figures and
// engine copy included), with its own id, names, source path, fingerprint and dates; beside the
// index, every stored copy and engine copy at its recorded length (sparse, so the folder costs
// inodes rather than disk) and every sidecar. The index is written as text, record after record,
// without the library's own code, so making it costs what writing 40,000 records costs.
//
// The folder is kept under the benchmark's own folder and reused by later runs, so each run (a
// fresh process) finds it ready: the index is written anew every time and whatever a run added
// (an import) is taken away first. The first run makes it (a few seconds for 40,000 items).
#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

namespace tavrix::tone_bench {

// What one import of the built-in cabinet "tavrix_v30_mix.wav" and amp "TAVRIX PLEXI.nam" wrote
// into the index (the amp model probed by the engine).
inline constexpr const char* kImportedIrRecord = R"({"id":"","kind":"impulseResponse","displayName":"","originalFileName":"","sourcePath":"","storedFileName":"","sizeBytes":32812,"importedAt":"","updatedAt":"","analyzerVersion":"tone-analyzer-1","favorite":false,"tags":[],"collections":[],"analysis":{"kind":"impulseResponse","fileName":"","sizeBytes":32812,"sha256":"","verification":"structure","engineProfileId":"motor-2026-10-19+conversao-e6","contentFingerprint":"","findings":[],"pendingChecks":["Avaliação do som: só o seu ouvido pode fazer."],"ir":{"formatLabel":"Float 32 bits","formatTag":3,"bitsPerSample":32,"isFloat":true,"channels":1,"sampleRate":48000,"frames":8192,"peakDbfs":-23.21907918914721,"dcOffset":1.1422472474040252e-12,"leadingSilenceMs":0.0,"energyBeyondLimitPercent":0.0,"clippedSamples":0,"dataTruncated":false}},"conversion":{"fileName":"","sha256":"","steps":["Nível igualado aos gabinetes da TAVRIX (-0,0 dB)."],"gainDb":-1.3002625211890748e-07,"frames":8192,"sourceSampleRate":48000,"trimmedMs":0.0,"truncated":false,"converterVersion":"ir-converter-1"}})";
inline constexpr const char* kImportedNamRecord = R"({"id":"","kind":"nam","displayName":"","originalFileName":"","sourcePath":"","storedFileName":"","sizeBytes":2482,"importedAt":"","updatedAt":"","analyzerVersion":"tone-analyzer-1","favorite":false,"tags":[],"collections":[],"analysis":{"kind":"nam","fileName":"","sizeBytes":2482,"sha256":"","verification":"engine","engineProfileId":"motor-2026-10-19+conversao-e6","contentFingerprint":"","findings":[{"code":"nam_needs_ir","severity":"info","message":"Captura só do amp/pedal: precisa de um IR de gabinete depois."},{"code":"probe_cpu","severity":"info","message":"Uso de CPU medido neste computador: 0,3% de um núcleo (amps de fábrica: até cerca de 14%)."},{"code":"probe_inharmonic_ok","severity":"info","message":"Conteúdo inarmônico no tom de teste: -52,7 dB (amps de fábrica: de -49 a -55 dB)."}],"pendingChecks":["Avaliação do som: só o seu ouvido pode fazer."],"nam":{"version":"0.5.4","architecture":"LSTM","sampleRate":48000.0,"weightCount":709,"submodelCount":0,"configSummary":"LSTM 1 camada(s) x 12","includesCabinet":false,"metadata":{"name":"","modeledBy":"Tavrix model generator","gearMake":null,"gearModel":null,"gearType":"amp","toneType":null,"loudness":-7.8362436,"gain":null,"inputLevelDbu":null,"outputLevelDbu":null,"date":null}},"probe":{"probeVersion":"tavrix-probe-1","loadMs":2.5,"recommendedOutputDb":-10.16,"realtimePercent":0.29,"usPerSample64":3.925,"pluckPeakDbfs":-13.44,"pluckRmsDbfs":-22.93,"pluckAcRmsDbfs":-22.93,"silencePeakDbfs":-200.0,"inharmonicDb":-52.73,"nonFinite":0}}})";

inline constexpr std::int64_t kIrStoredBytes = 32812;
inline constexpr std::int64_t kNamStoredBytes = 2482;
inline constexpr std::int64_t kIrEngineCopyBytes = 44 + 4 * 8192;
inline constexpr const char* kFixtureVersion = "tone-bench-library-1";

inline std::string hexSha256(const std::string& text) {
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex().toStdString();
}

inline std::string idOf(int i) { return hexSha256("tone-bench-item-" + std::to_string(i)); }
inline bool isModel(int i) { return i % 4 == 3; }

// A record of the pretty-printed index, split where a clone puts its own texts. Every marker is
// a string value, so it stands quoted in the text and the clone's text goes between the quotes.
struct RecordTemplate {
    std::vector<std::string> pieces;  // text, then a field, then text...
    std::vector<std::string> fields;  // which field goes after pieces[k]
};

inline RecordTemplate makeTemplate(const char* compact, bool model) {
    using Json = nlohmann::ordered_json;
    Json record = Json::parse(compact);
    record["id"] = "@id@";
    record["displayName"] = "@name@";
    record["originalFileName"] = "@file@";
    record["sourcePath"] = "@source@";
    record["storedFileName"] = "@stored@";
    record["importedAt"] = "@date@";
    record["updatedAt"] = "@date@";
    record["analysis"]["fileName"] = "@file@";
    record["analysis"]["sha256"] = "@id@";
    record["analysis"]["contentFingerprint"] = "@fingerprint@";
    if (model) {
        record["analysis"]["nam"]["metadata"]["name"] = "@name@";
    } else {
        record["conversion"]["fileName"] = "@converted@";
        record["conversion"]["sha256"] = "@convertedSha@";
    }
    // At the depth of an element of "items": two levels in, one blank each.
    std::string text;
    std::string pretty = record.dump(1);
    text.reserve(pretty.size() + 64);
    text += "  ";
    for (char c : pretty) {
        text += c;
        if (c == '\n') text += "  ";
    }
    RecordTemplate t;
    size_t from = 0;
    for (;;) {
        const size_t open = text.find("\"@", from);
        if (open == std::string::npos) break;
        const size_t close = text.find("@\"", open + 2);
        t.pieces.push_back(text.substr(from, open + 1 - from));
        t.fields.push_back(text.substr(open + 2, close - open - 2));
        from = close + 1;
    }
    t.pieces.push_back(text.substr(from));
    return t;
}

inline const char* const kCabinets[] = {"Mesa 4x12 V30", "Marshall 1960A G12M", "Orange PPC412", "Bogner Uberkab",
                                        "Fender Twin C12K", "Vox AC30 Blue", "Engl Pro XXL", "Friedman 2x12"};
inline const char* const kMics[] = {"SM57", "MD421", "R121", "e906", "M160", "U87"};
inline const char* const kPositions[] = {"cap", "cap edge", "cone", "off axis", "back", "room"};
inline const char* const kAmps[] = {"Plexi 1987", "JCM800 2203", "5150 Block Letter", "Recto Modern", "Deluxe Reverb",
                                    "Dumble ODS", "Mark IIC+", "AC30 Top Boost"};
inline const char* const kGains[] = {"clean", "edge", "crunch", "drive", "lead", "full"};

// The texts of item i's fields.
inline std::string fieldOf(const std::string& field, int i, const std::string& id) {
    const bool model = isModel(i);
    const std::string number = std::to_string(1000 + i);
    const std::string name = model ? std::string(kAmps[i % 8]) + " " + kGains[(i / 8) % 6] + " " + number
                                   : std::string(kCabinets[i % 8]) + " " + kMics[(i / 8) % 6] + " " + kPositions[(i / 48) % 6] + " " + number;
    if (field == "id") return id;
    if (field == "name") return name;
    if (field == "file") return name + (model ? ".nam" : ".wav");
    if (field == "source")
        return std::string(model ? "/home/guitarist/NAM/" : "/home/guitarist/IRs/") + "Pacote " + std::to_string(i % 97) + "/" + name +
               (model ? ".nam" : ".wav");
    if (field == "stored") return id + (model ? ".nam" : ".wav");
    if (field == "converted") return id + ".wav";
    if (field == "convertedSha") return hexSha256("tone-bench-engine-copy-" + std::to_string(i));
    if (field == "fingerprint") return std::string(model ? "nam:" : "ir:") + hexSha256("tone-bench-sound-" + std::to_string(i));
    if (field == "date") {
        // One import a minute, from 2025-01-01 on.
        const long long minutes = i;
        char text[40];
        std::snprintf(text, sizeof text, "2025-%02lld-%02lldT%02lld:%02lld:00.000Z", 1 + (minutes / (28 * 1440)) % 12,
                      1 + (minutes / 1440) % 28, (minutes / 60) % 24, minutes % 60);
        return text;
    }
    return {};
}

inline bool writeSized(const QString& path, qint64 bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.resize(bytes);
}

inline QString sidecarText(int i, const std::string& id) {
    nlohmann::ordered_json s = nlohmann::ordered_json::object();
    s["id"] = id;
    s["storedFileName"] = fieldOf("stored", i, id);
    s["originalFileName"] = fieldOf("file", i, id);
    s["sourcePath"] = fieldOf("source", i, id);
    s["importedAt"] = fieldOf("date", i, id);
    return QString::fromStdString(s.dump());
}

// Writes the index of `count` items into `root`; answers false when a file could not be written.
inline bool writeIndex(const QString& root, int count) {
    const RecordTemplate ir = makeTemplate(kImportedIrRecord, false);
    const RecordTemplate nam = makeTemplate(kImportedNamRecord, true);
    QFile out(root + QStringLiteral("/library.json"));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    std::string chunk = "{\n \"format\": \"tavrix-tone-library\",\n \"version\": 1,\n \"savedAt\": \"2025-12-01T10:00:00.000Z\",\n \"items\": [\n";
    for (int i = 0; i < count; ++i) {
        const std::string id = idOf(i);
        const RecordTemplate& t = isModel(i) ? nam : ir;
        for (size_t k = 0; k < t.fields.size(); ++k) {
            chunk += t.pieces[k];
            chunk += fieldOf(t.fields[k], i, id);
        }
        chunk += t.pieces.back();
        chunk += i + 1 < count ? ",\n" : "\n";
        if (chunk.size() > (1 << 20)) {
            if (out.write(chunk.data(), static_cast<qint64>(chunk.size())) != static_cast<qint64>(chunk.size())) return false;
            chunk.clear();
        }
    }
    chunk += " ]\n}";
    return out.write(chunk.data(), static_cast<qint64>(chunk.size())) == static_cast<qint64>(chunk.size()) && out.flush();
}

// The library folder of `count` items, ready to open: its index freshly written, nothing more in
// it than the fixture put there. Empty when it could not be made.
inline QString bigLibraryOf(int count) {
    const QString base = QCoreApplication::applicationDirPath() + QStringLiteral("/tone_library_fixtures");
    const QString root = base + QStringLiteral("/") + QString::number(count);
    const QString marker = root + QStringLiteral("/fixture.txt");
    const QString originals = root + QStringLiteral("/originais");
    const QString converted = root + QStringLiteral("/convertidos");
    QFile markerFile(marker);
    const bool ready = markerFile.open(QIODevice::ReadOnly) && markerFile.readAll() == QByteArray(kFixtureVersion);
    markerFile.close();
    std::unordered_set<std::string> ids;
    ids.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) ids.insert(idOf(i));
    if (!ready) {
        QDir(root).removeRecursively();
        for (const QString& folder : {originals, converted, root + QStringLiteral("/preparo"), root + QStringLiteral("/removidos")})
            QDir().mkpath(folder);
        for (int i = 0; i < count; ++i) {
            const std::string id = idOf(i);
            const QString qid = QString::fromStdString(id);
            const bool model = isModel(i);
            if (!writeSized(originals + QLatin1Char('/') + qid + (model ? QStringLiteral(".nam") : QStringLiteral(".wav")),
                            model ? kNamStoredBytes : kIrStoredBytes))
                return {};
            if (!model && !writeSized(converted + QLatin1Char('/') + qid + QStringLiteral(".wav"), kIrEngineCopyBytes)) return {};
            QFile sidecar(originals + QLatin1Char('/') + qid + QStringLiteral(".json"));
            if (!sidecar.open(QIODevice::WriteOnly) || sidecar.write(sidecarText(i, id).toUtf8()) < 0) return {};
        }
        QFile m(marker);
        if (!m.open(QIODevice::WriteOnly) || m.write(kFixtureVersion) < 0) return {};
    } else {
        // What an earlier run imported goes, so nothing is rebuilt from its sidecar.
        // Walked, not listed: a list of 80,000 names would raise the process's memory mark, which
        // the opening's figures are read against.
        for (const QString& folder : {originals, converted, root + QStringLiteral("/preparo")}) {
            QDirIterator it(folder, QDir::Files);
            while (it.hasNext()) {
                const QString path = it.next();
                if (!ids.count(it.fileName().left(64).toStdString()) || folder.endsWith(QStringLiteral("/preparo")))
                    QFile::remove(path);
            }
        }
    }
    QFile::remove(root + QStringLiteral("/library.json.bak"));
    QFile::remove(root + QStringLiteral("/library.json.tmp"));
    if (!writeIndex(root, count)) return {};
    return root;
}

}  // namespace tavrix::tone_bench
