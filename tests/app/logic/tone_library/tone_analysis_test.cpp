/*
 * Checks the record that holds what is known about a tone file, from its verdict to its stored
 * form. Findings and the verification level reduce to one compatibility value, and the codec turns
 * the entire record into JSON and back. Writing keeps a fixed key order, while reading is lenient:
 * a value of the wrong type falls back to a default instead of failing. The date-time type is
 * tested separately, in both directions between ISO text and microseconds since 1970. Most tests
 * run a table of cases, and fullAnalysis() supplies the filled record for the round trip and for
 * copyWith.
 */
#include "features/tone_library/domain/tone_analysis.h"
#include "features/tone_library/domain/tone_analysis_codec.h"
#include "features/tone_library/domain/tone_date_time.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <functional>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using Json = ToneAnalysisCodec::Json;
using Sev = ToneFindingSeverity;
using Ver = ToneVerificationLevel;
using Compat = ToneCompatibility;

// The message is fixed and the guidance empty, because the verdict cases vary only the severity.
ToneFinding finding(Sev severity, std::string code = "x") { return ToneFinding{std::move(code), severity, "m", {}}; }

// The name is printed when a case fails, since the enum values alone would not tell which row it
// was.
struct VerdictCase {
    const char* name;
    Ver verification;
    std::vector<Sev> severities;
    Compat expected;
};

// Severities rank info, limitation, unverifiable, blocking, and the highest one decides:
// compatible, compatibleWithLimits, notVerified, incompatible. A verification of none lifts any
// milder result to notVerified but never softens a blocking one, so {limitation} at none gives
// notVerified while {blocking} at none stays incompatible.
TEST(ToneAnalysisVerdict, WorstFindingRaisedToNotVerifiedWhenNothingWasRead) {
    const std::vector<VerdictCase> cases = {
        {"no findings, structure", Ver::structure, {}, Compat::compatible},
        {"no findings, engine", Ver::engine, {}, Compat::compatible},
        {"no findings, none", Ver::none, {}, Compat::notVerified},
        {"info only", Ver::structure, {Sev::info}, Compat::compatible},
        {"limitation", Ver::structure, {Sev::info, Sev::limitation}, Compat::compatibleWithLimits},
        {"limitation at none", Ver::none, {Sev::limitation}, Compat::notVerified},
        {"blocking at none", Ver::none, {Sev::blocking}, Compat::incompatible},
        {"limitation and unverifiable", Ver::structure, {Sev::limitation, Sev::unverifiable}, Compat::notVerified},
        {"order does not matter", Ver::structure, {Sev::unverifiable, Sev::limitation}, Compat::notVerified},
        {"plus blocking", Ver::structure, {Sev::limitation, Sev::blocking, Sev::unverifiable}, Compat::incompatible},
    };
    for (const auto& c : cases) {
        ToneAnalysis analysis;
        analysis.verification = c.verification;
        // Added in the order of the table, so the two rows with limitation and unverifiable
        // reversed show that the worst finding wins wherever it stands.
        for (Sev s : c.severities) analysis.findings.push_back(finding(s));
        EXPECT_EQ(analysis.compatibility(), c.expected) << c.name;
    }
}

TEST(ToneAnalysisVerdict, ProfilesAreTheEngineRules) {
    EXPECT_EQ(kTavrixEngineProfile.id, "motor-2026-10-19+conversao-e6");
    EXPECT_TRUE(kTavrixEngineProfile.allowsConversion);
    EXPECT_EQ(kTavrixEngineProfileNoConversion.id, "motor-2026-10-19");
    EXPECT_FALSE(kTavrixEngineProfileNoConversion.allowsConversion);
    // The two profiles differ in their id and in allowsConversion; the sample rate and the IR
    // length limit must be the same in both.
    for (const auto& profile : {kTavrixEngineProfile, kTavrixEngineProfileNoConversion}) {
        EXPECT_EQ(profile.sampleRate, 48000);
        EXPECT_EQ(profile.irMaxSamples, 8192);
        // 8192 samples at 48000 per second last 8192 / 48000 * 1000 = 170.67 ms.
        EXPECT_NEAR(profile.irMaxMilliseconds(), 170.6666667, 1e-6);
    }
    IrTechnicalInfo ir;
    ir.frames = 4800;
    ir.sampleRate = 48000;
    EXPECT_DOUBLE_EQ(ir.durationMs(), 100.0);
    // A rate of zero, as in a record that was never filled, must give a duration of 0 and not a
    // division by zero.
    ir.sampleRate = 0;
    EXPECT_EQ(ir.durationMs(), 0.0);
}

// Fills the ir, nam and probe parts together, whatever the kind says, so one round trip covers all
// three. Some optional values, such as the gain and pluckRmsDbfs, are left unset on purpose of the
// null checks in the codec test, which compare exact text: changing a value here means changing
// the expected strings there.
ToneAnalysis fullAnalysis() {
    ToneAnalysis a;
    a.kind = ToneFileKind::impulseResponse;
    a.fileName = "cab.wav";
    a.sizeBytes = 123456;
    a.sha256 = std::string(64, 'a');
    a.verification = Ver::structure;
    // One finding has guidance and the other has none, so both written forms are covered.
    a.findings = {{"ir_stereo", Sev::limitation, "Estéreo", std::string("Use mono")}, finding(Sev::info, "ok_code")};
    a.pendingChecks = {"Conferir no motor"};
    a.engineProfileId = std::string(kTavrixEngineProfile.id);
    a.contentFingerprint = "ir:" + std::string(64, 'b');
    IrTechnicalInfo ir;
    ir.formatLabel = "PCM 24 bits";
    ir.formatTag = 1;
    ir.bitsPerSample = 24;
    ir.channels = 2;
    ir.sampleRate = 44100;
    ir.frames = 2048;
    ir.peakDbfs = -0.5;
    ir.dcOffset = 0.001;
    ir.leadingSilenceMs = 1.25;
    ir.energyBeyondLimitPercent = 3.5;
    ir.clippedSamples = 7;
    ir.dataTruncated = true;
    a.ir = ir;
    NamTechnicalInfo nam;
    nam.version = "0.5.4";
    nam.architecture = "WaveNet";
    nam.sampleRate = 48000.0;
    nam.weightCount = 13801;
    nam.submodelCount = 0;
    nam.configSummary = "WaveNet 16/8";
    nam.includesCabinet = true;
    nam.metadata.name = "Amp";
    nam.metadata.loudness = -12.5;
    nam.metadata.date = "2024-01-01";
    a.nam = nam;
    ToneProbeMetrics probe;
    probe.probeVersion = "probe-1";
    probe.loadMs = 12.5;
    probe.recommendedOutputDb = -3.0;
    probe.realtimePercent = 8.25;
    probe.usPerSample64 = 0.4;
    probe.pluckPeakDbfs = -6.0;
    probe.inharmonicDb = -40.0;
    probe.nonFinite = 2;
    a.probe = probe;
    return a;
}

TEST(ToneAnalysisCodec, RoundTripsEveryFieldWithKeysInOrder) {
    const ToneAnalysis a = fullAnalysis();
    const Json json = ToneAnalysisCodec::toJson(a);
    EXPECT_EQ(ToneAnalysisCodec::fromJson(json), a);
    // Through text as well, as the index stores it.
    EXPECT_EQ(ToneAnalysisCodec::fromJson(Json::parse(json.dump(1))), a);

    // The expected order is not alphabetical ("kind" comes before "fileName"), so this also fails
    // if Json becomes a type that sorts its keys.
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "fileName", "sizeBytes", "sha256", "verification",
                                              "engineProfileId", "contentFingerprint", "findings", "pendingChecks",
                                              "ir", "nam", "probe"}));
    std::vector<std::string> irKeys;
    for (auto it = json["ir"].begin(); it != json["ir"].end(); ++it) irKeys.push_back(it.key());
    EXPECT_EQ(irKeys, (std::vector<std::string>{"formatLabel", "formatTag", "bitsPerSample", "isFloat", "channels",
                                                "sampleRate", "frames", "peakDbfs", "dcOffset", "leadingSilenceMs",
                                                "energyBeyondLimitPercent", "clippedSamples", "dataTruncated"}));
    // Compared as text, which pins the key order inside the finding as well as its values.
    EXPECT_EQ(json["findings"][0].dump(),
              R"({"code":"ir_stereo","severity":"limitation","message":"Estéreo","guidance":"Use mono"})");
    // Missing guidance leaves its key out, unlike the metadata and probe fields below, which are
    // written as null when unset.
    EXPECT_FALSE(json["findings"][1].contains("guidance"));
    EXPECT_EQ(json["nam"]["metadata"].dump(),
              R"({"name":"Amp","modeledBy":null,"gearMake":null,"gearModel":null,"gearType":null,"toneType":null,)"
              R"("loudness":-12.5,"gain":null,"inputLevelDbu":null,"outputLevelDbu":null,"date":"2024-01-01"})");
    EXPECT_EQ(json["probe"].dump(),
              R"({"probeVersion":"probe-1","loadMs":12.5,"recommendedOutputDb":-3.0,"realtimePercent":8.25,)"
              R"("usPerSample64":0.4,"pluckPeakDbfs":-6.0,"pluckRmsDbfs":null,"pluckAcRmsDbfs":null,)"
              R"("silencePeakDbfs":null,"inharmonicDb":-40.0,"nonFinite":2})");
}

TEST(ToneAnalysisCodec, AbsentPartsStayAbsentAndUnknownValuesTakeTheirDefaults) {
    // A default record shows the two ways of writing absence: the ir, nam and probe parts have no
    // key at all, while sha256 and contentFingerprint are present as null.
    ToneAnalysis bare;
    const Json written = ToneAnalysisCodec::toJson(bare);
    EXPECT_FALSE(written.contains("ir"));
    EXPECT_FALSE(written.contains("nam"));
    EXPECT_FALSE(written.contains("probe"));
    EXPECT_TRUE(written["sha256"].is_null());
    EXPECT_TRUE(written["contentFingerprint"].is_null());

    const ToneAnalysis read = ToneAnalysisCodec::fromJson(Json::parse(R"({"kind":"nam"})"));
    EXPECT_FALSE(read.ir);
    EXPECT_FALSE(read.nam);
    EXPECT_FALSE(read.probe);
    // Reading and writing again must not create an empty ir part that the source did not have.
    EXPECT_FALSE(ToneAnalysisCodec::toJson(read).contains("ir"));

    // Not objects at all.
    for (const char* text : {"null", "[]", "\"x\"", "7"}) {
        // A root that is not an object gives a default record, not an exception.
        EXPECT_EQ(ToneAnalysisCodec::fromJson(Json::parse(text)), ToneAnalysis{}) << text;
    }
}

TEST(ToneAnalysisCodec, LenientReadingTable) {
    // Each row brings its own check because the rows look at different fields.
    struct Case {
        const char* name;
        const char* json;
        std::function<void(const ToneAnalysis&)> check;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Whole numbers are accepted in either notation, so 64.0 is 64 and -3.0 is -3. Fractions, text
    // and values outside the signed 64-bit range become 0. The two range cases sit near the
    // limits: 2^63 is one more than the largest signed value, and 18446744073709551615 is 2^64 -
    // 1, which fits only an unsigned integer.
    const std::vector<Case> cases = {
        {"64.0 reads as 64", R"({"sizeBytes":64.0})", [](const auto& a) { EXPECT_EQ(a.sizeBytes, 64); }},
        {"64.5 reads as 0", R"({"sizeBytes":64.5})", [](const auto& a) { EXPECT_EQ(a.sizeBytes, 0); }},
        {"text reads as 0", R"({"sizeBytes":"64"})", [](const auto& a) { EXPECT_EQ(a.sizeBytes, 0); }},
        {"1e300 reads as 0", R"({"sizeBytes":1e300})", [](const auto& a) { EXPECT_EQ(a.sizeBytes, 0); }},
        {"2^63 as a real reads as 0", R"({"sizeBytes":9223372036854775808.0})",
         [](const auto& a) { EXPECT_EQ(a.sizeBytes, 0); }},
        {"beyond 64 bits as an integer reads as 0", R"({"sizeBytes":18446744073709551615})",
         [](const auto& a) { EXPECT_EQ(a.sizeBytes, 0); }},
        {"negative integral real", R"({"sizeBytes":-3.0})", [](const auto& a) { EXPECT_EQ(a.sizeBytes, -3); }},
        {"unknown kind", R"({"kind":"midi"})", [](const auto& a) { EXPECT_EQ(a.kind, ToneFileKind::unknown); }},
        {"unknown verification", R"({"verification":"full"})",
         [](const auto& a) { EXPECT_EQ(a.verification, Ver::none); }},
        {"findings as an object", R"({"findings":{"code":"a"}})", [](const auto& a) { EXPECT_TRUE(a.findings.empty()); }},
        {"findings elements that are not objects skipped", R"({"findings":[1,"a",{"code":"c","severity":"info"}]})",
         [](const auto& a) {
             // A failed ASSERT leaves only this lambda, so the remaining rows still run.
             ASSERT_EQ(a.findings.size(), 1u);
             EXPECT_EQ(a.findings[0].code, "c");
             EXPECT_EQ(a.findings[0].severity, Sev::info);
         }},
        {"unknown severity and no code", R"({"findings":[{"severity":"fatal","message":"m","guidance":3}]})",
         [](const auto& a) {
             ASSERT_EQ(a.findings.size(), 1u);
             EXPECT_EQ(a.findings[0].code, "desconhecido");
             // An unknown or missing severity becomes unverifiable, which ranks above limitation,
             // so a finding that cannot be understood does not let the file count as compatible.
             EXPECT_EQ(a.findings[0].severity, Sev::unverifiable);
             // The guidance was the number 3; a value that is not text is dropped, not converted.
             EXPECT_FALSE(a.findings[0].guidance);
         }},
        {"missing severity", R"({"findings":[{"code":"c"}]})",
         [](const auto& a) { EXPECT_EQ(a.findings.at(0).severity, Sev::unverifiable); }},
        {"pending checks keep texts", R"({"pendingChecks":["a",2,null,"b"]})",
         [](const auto& a) { EXPECT_EQ(a.pendingChecks, (std::vector<std::string>{"a", "b"})); }},
        {"sha256 of another type", R"({"sha256":12})", [](const auto& a) { EXPECT_FALSE(a.sha256); }},
        {"ir as an array", R"({"ir":[1]})", [](const auto& a) { EXPECT_FALSE(a.ir); }},
        {"missing peak reads as minus infinity", R"({"ir":{}})",
         [inf](const auto& a) {
             ASSERT_TRUE(a.ir);
             // JSON cannot hold infinity, so silence is written as null. Reading null or a missing
             // peak as minus infinity closes the circle, and a default of 0 would instead mean
             // full scale.
             EXPECT_EQ(a.ir->peakDbfs, -inf);
             EXPECT_TRUE(ToneAnalysisCodec::toJson(a)["ir"]["peakDbfs"].is_null());
         }},
        {"null peak reads as minus infinity", R"({"ir":{"peakDbfs":null,"isFloat":1,"frames":10.0}})",
         [inf](const auto& a) {
             EXPECT_EQ(a.ir->peakDbfs, -inf);
             // The number 1 does not count as true; only a JSON boolean does.
             EXPECT_FALSE(a.ir->isFloat);
             EXPECT_EQ(a.ir->frames, 10);
         }},
        {"includesCabinet yes", R"({"nam":{"includesCabinet":"yes"}})",
         [](const auto& a) {
             ASSERT_TRUE(a.nam);
             // This tests whether the optional holds a value, not the flag itself: "yes" leaves it
             // unknown. The next row compares with optional(false), because a plain EXPECT_FALSE
             // could not tell false from unknown.
             EXPECT_FALSE(a.nam->includesCabinet);
             EXPECT_TRUE(ToneAnalysisCodec::toJson(a)["nam"]["includesCabinet"].is_null());
         }},
        {"includesCabinet false", R"({"nam":{"includesCabinet":false}})",
         [](const auto& a) { EXPECT_EQ(a.nam->includesCabinet, std::optional<bool>(false)); }},
        {"metadata not an object", R"({"nam":{"metadata":[],"sampleRate":"48000"}})",
         [](const auto& a) {
             EXPECT_EQ(a.nam->metadata, NamMetadata{});
             // The rate came as the text "48000", and numbers inside strings are not parsed.
             EXPECT_FALSE(a.nam->sampleRate);
         }},
        {"metadata of other types", R"({"nam":{"metadata":{"name":5,"gain":"high","loudness":-3}}})",
         [](const auto& a) {
             EXPECT_FALSE(a.nam->metadata.name);
             EXPECT_FALSE(a.nam->metadata.gain);
             // The integer -3 is accepted for a real field, while the wrongly typed name and gain
             // beside it are dropped one by one without losing the rest of the metadata.
             EXPECT_EQ(a.nam->metadata.loudness, std::optional<double>(-3.0));
         }},
        {"probe defaults", R"({"probe":{"pluckRmsDbfs":"x"}})",
         [](const auto& a) {
             ASSERT_TRUE(a.probe);
             // A probe without a version still counts as a probe and gets "?" as its version.
             EXPECT_EQ(a.probe->probeVersion, "?");
             EXPECT_FALSE(a.probe->pluckRmsDbfs);
         }},
    };
    for (const auto& c : cases) {
        // The checks run inside lambdas that do not know their row, so the trace adds the row's
        // name to any failure.
        SCOPED_TRACE(c.name);
        c.check(ToneAnalysisCodec::fromJson(Json::parse(c.json)));
    }
}

TEST(ToneAnalysisCodec, NonFiniteOptionalRealsAreWrittenAsNull) {
    ToneAnalysis a;
    a.probe = ToneProbeMetrics{};
    // Neither minus infinity nor NaN has a JSON form. Both become null, which is also how an unset
    // value is written, so after reading back they cannot be told from a value that was never
    // measured.
    a.probe->silencePeakDbfs = -std::numeric_limits<double>::infinity();
    a.probe->inharmonicDb = std::nan("");
    const Json json = ToneAnalysisCodec::toJson(a);
    EXPECT_TRUE(json["probe"]["silencePeakDbfs"].is_null());
    EXPECT_TRUE(json["probe"]["inharmonicDb"].is_null());
}

TEST(ToneAnalysisCopyWith, ReplacesOnlyWhatIsGiven) {
    const ToneAnalysis a = fullAnalysis();
    const std::vector<ToneFinding> blocking{finding(Sev::blocking, "b")};

    // Findings are always given, and each argument left out keeps the value of the original.
    const ToneAnalysis only = a.copyWith(blocking);
    EXPECT_EQ(only.findings, blocking);
    EXPECT_EQ(only.probe, a.probe);
    EXPECT_EQ(only.verification, a.verification);
    EXPECT_EQ(only.pendingChecks, a.pendingChecks);
    EXPECT_EQ(only.ir, a.ir);
    EXPECT_EQ(only.nam, a.nam);
    EXPECT_EQ(only.sha256, a.sha256);

    ToneProbeMetrics probe;
    probe.probeVersion = "2";
    // An empty list is a given value, so it clears the pending checks instead of keeping them. The
    // type is spelled out because that argument must differ from one that was left out.
    const ToneAnalysis all = a.copyWith({}, Ver::engine, std::vector<std::string>{}, probe);
    EXPECT_TRUE(all.findings.empty());
    EXPECT_EQ(all.verification, Ver::engine);
    EXPECT_TRUE(all.pendingChecks.empty());
    EXPECT_EQ(all.probe, probe);
    // The call has no argument for the file name, so it must come through unchanged.
    EXPECT_EQ(all.fileName, a.fileName);
}

TEST(ToneDateTime, WritesMillisecondsAlwaysAndMicrosecondsWhenNotZero) {
    struct Case {
        std::int64_t micros;
        const char* text;
    };
    // Milliseconds always take three digits, and six are written only when the microseconds below
    // them are not zero: 345000 gives .345 and 345678 gives .345678. The row with -1000 lies
    // before 1970 and must round down to the previous day, 23:59:59.999, with no negative
    // fraction. The 2000 row covers 29 February in a century year that is a leap year.
    const std::vector<Case> cases = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1741966212345000, "2025-03-14T15:30:12.345Z"},
        {1741966212345678, "2025-03-14T15:30:12.345678Z"},
        {1741966212000001, "2025-03-14T15:30:12.000001Z"},
        {951782400000000, "2000-02-29T00:00:00.000Z"},
        {-1000, "1969-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases) {
        // Each row is checked both ways, so the written form must also be one that the parser
        // reads back exactly.
        EXPECT_EQ(ToneDateTime::fromMicros(c.micros).toIso(), c.text);
        EXPECT_EQ(ToneDateTime::parse(c.text).microsSinceEpoch, c.micros) << c.text;
    }
}

TEST(ToneDateTime, ReadsTheIsoFormsAndRejectsEverythingElse) {
    const std::int64_t base = 1741966212000000;  // 2025-03-14T15:30:12Z
    struct Case {
        const char* text;
        std::int64_t micros;
    };
    // Missing seconds count as 0, which is 12 seconds before base. Digits after the sixth are cut,
    // not rounded: .1234567899 gives 123456, where rounding would give 123457. An offset is taken
    // off to reach UTC, so 18:30:12+03:00 is 15:30:12Z.
    const std::vector<Case> utc = {
        {"2025-03-14T15:30:12Z", base},
        {"2025-03-14 15:30:12Z", base},
        {"2025-03-14T15:30Z", base - 12000000},
        {"2025-03-14T15:30:12.5Z", base + 500000},
        {"2025-03-14T15:30:12.1234567899Z", base + 123456},
        {"2025-03-14T18:30:12+03:00", base},
        {"2025-03-14T12:30:12-03:00", base},
    };
    for (const auto& c : utc) EXPECT_EQ(ToneDateTime::parse(c.text).microsSinceEpoch, c.micros) << c.text;

    // Without a zone: local time; a date alone is local midnight.
    const QDateTime localNoon(QDate(2025, 3, 14), QTime(15, 30, 12), Qt::LocalTime);
    EXPECT_EQ(ToneDateTime::parse("2025-03-14T15:30:12").microsSinceEpoch, localNoon.toSecsSinceEpoch() * 1000000);
    const QDateTime localMidnight(QDate(2025, 3, 14), QTime(0, 0), Qt::LocalTime);
    EXPECT_EQ(ToneDateTime::parse("2025-03-14").microsSinceEpoch, localMidnight.toSecsSinceEpoch() * 1000000);

    // The fallback is 42 and not 0, so a rejected text cannot be mistaken for one that was read as
    // the start of 1970.
    const ToneDateTime fallback = ToneDateTime::fromMicros(42);
    // Rejection covers more than shape: 2025-02-30 and month 13 are well formed but do not exist.
    // The others break the form in small ways, such as a point with no digits after it, text after
    // the Z, an hour without minutes or an offset without its colon.
    for (const char* bad : {"", "yesterday", "2025-3-14", "2025-13-01", "2025-02-30", "2025-03-14T25:00:00Z",
                            "2025-03-14T15:30:12.Z", "2025-03-14T15:30:12Zjunk", "2025-03-14X15:30", "2025-03-14T15",
                            "2025-03-14T15:30:12+0300", "12345"}) {
        EXPECT_EQ(ToneDateTime::parse(bad, fallback), fallback) << bad;
    }
}

}  // namespace
}  // namespace tavrix
