/*
 * Converts a tone analysis to JSON and reads it back. Writing builds an ordered object from the
 * top-level fields, the findings and whichever of the ir, nam and probe parts exist. Reading goes
 * through one set of templates, shared by the JSON and the record entry points, so both apply the
 * same defaults. Each writer has a reader that must use the same keys: a key changed on one side
 * only raises no error, and the value just falls back to its default.
 */
#include "features/tone_library/domain/tone_analysis_codec.h"

#include "features/tone_library/domain/tone_json.h"
#include "features/tone_library/domain/tone_record.h"

#include <cmath>
#include <limits>

namespace tavrix {

namespace {

using Json = ToneAnalysisCodec::Json;
using namespace tone_json;

// The severity is stored by name, not by number. The guidance key is left out when there is none,
// whereas the metadata writer keeps a key for each absent value.
Json findingToJson(const ToneFinding& finding) {
    Json out = Json::object();
    out["code"] = finding.code;
    out["severity"] = std::string(toneName(finding.severity));
    out["message"] = finding.message;
    if (finding.guidance) out["guidance"] = *finding.guidance;
    return out;
}

// The readers are templates over the node type J, so that nlohmann JSON and ToneRecordNode follow
// the same rules. A node type has to offer the is_object, is_array, is_boolean, get and iteration
// calls used here, and work with the tone_json helpers.
template <class J>
ToneFinding findingFromJson(const J& object) {
    ToneFinding finding;
    finding.code = text(object, "code", "desconhecido");
    const auto severity = optionalText(object, "severity");
    // A missing or unknown severity becomes unverifiable, not the struct's default of info. A
    // finding stored with the severity "fatal" therefore still holds the verdict at notVerified or
    // worse, where info would let it pass as compatible.
    finding.severity = severity ? toneSeverityNamed(*severity).value_or(ToneFindingSeverity::unverifiable)
                                : ToneFindingSeverity::unverifiable;
    finding.message = text(object, "message");
    finding.guidance = optionalText(object, "guidance");
    return finding;
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the stored text. Moving a line changes the output for the same data.
Json irToJson(const IrTechnicalInfo& ir) {
    Json out = Json::object();
    out["formatLabel"] = ir.formatLabel;
    out["formatTag"] = ir.formatTag;
    out["bitsPerSample"] = ir.bitsPerSample;
    out["isFloat"] = ir.isFloat;
    out["channels"] = ir.channels;
    out["sampleRate"] = ir.sampleRate;
    out["frames"] = ir.frames;
    // The peak of a silent response is minus infinity, which JSON cannot express as a number, so
    // this field goes through nullableReal, unlike the other reals here.
    out["peakDbfs"] = nullableReal(ir.peakDbfs);
    out["dcOffset"] = ir.dcOffset;
    out["leadingSilenceMs"] = ir.leadingSilenceMs;
    out["energyBeyondLimitPercent"] = ir.energyBeyondLimitPercent;
    out["clippedSamples"] = ir.clippedSamples;
    out["dataTruncated"] = ir.dataTruncated;
    return out;
}

template <class J>
IrTechnicalInfo irFromJson(const J& object) {
    IrTechnicalInfo ir;
    ir.formatLabel = text(object, "formatLabel");
    ir.formatTag = integer(object, "formatTag");
    ir.bitsPerSample = integer(object, "bitsPerSample");
    ir.isFloat = isTrue(object, "isFloat");
    ir.channels = integer(object, "channels");
    ir.sampleRate = integer(object, "sampleRate");
    ir.frames = integer(object, "frames");
    // The fallback matches the struct's own default: without a usable number the peak reads as
    // silence. A fallback of 0 would mean full scale instead.
    ir.peakDbfs = real(object, "peakDbfs", -std::numeric_limits<double>::infinity());
    ir.dcOffset = real(object, "dcOffset");
    ir.leadingSilenceMs = real(object, "leadingSilenceMs");
    ir.energyBeyondLimitPercent = real(object, "energyBeyondLimitPercent");
    ir.clippedSamples = integer(object, "clippedSamples");
    ir.dataTruncated = isTrue(object, "dataTruncated");
    return ir;
}

// Every key is written, also for absent values, so a metadata object has the same eleven keys
// whatever the model file said.
Json metadataToJson(const NamMetadata& m) {
    Json out = Json::object();
    out["name"] = nullableText(m.name);
    out["modeledBy"] = nullableText(m.modeledBy);
    out["gearMake"] = nullableText(m.gearMake);
    out["gearModel"] = nullableText(m.gearModel);
    out["gearType"] = nullableText(m.gearType);
    out["toneType"] = nullableText(m.toneType);
    out["loudness"] = nullableReal(m.loudness);
    out["gain"] = nullableReal(m.gain);
    out["inputLevelDbu"] = nullableReal(m.inputLevelDbu);
    out["outputLevelDbu"] = nullableReal(m.outputLevelDbu);
    out["date"] = nullableText(m.date);
    return out;
}

template <class J>
NamMetadata metadataFromJson(const J& object) {
    NamMetadata m;
    m.name = optionalText(object, "name");
    m.modeledBy = optionalText(object, "modeledBy");
    m.gearMake = optionalText(object, "gearMake");
    m.gearModel = optionalText(object, "gearModel");
    m.gearType = optionalText(object, "gearType");
    m.toneType = optionalText(object, "toneType");
    // The levels stay optional on reading, because 0 is a possible value and must not stand for
    // "not given".
    m.loudness = optionalReal(object, "loudness");
    m.gain = optionalReal(object, "gain");
    m.inputLevelDbu = optionalReal(object, "inputLevelDbu");
    m.outputLevelDbu = optionalReal(object, "outputLevelDbu");
    m.date = optionalText(object, "date");
    return m;
}

Json namToJson(const NamTechnicalInfo& nam) {
    Json out = Json::object();
    out["version"] = nullableText(nam.version);
    out["architecture"] = nullableText(nam.architecture);
    out["sampleRate"] = nullableReal(nam.sampleRate);
    out["weightCount"] = nam.weightCount;
    out["submodelCount"] = nam.submodelCount;
    out["configSummary"] = nam.configSummary;
    // Three states are stored: true, false, and null when the file does not say. Both branches are
    // wrapped in Json because the conditional operator needs one common type.
    out["includesCabinet"] = nam.includesCabinet ? Json(*nam.includesCabinet) : Json(nullptr);
    out["metadata"] = metadataToJson(nam.metadata);
    return out;
}

template <class J>
NamTechnicalInfo namFromJson(const J& object) {
    NamTechnicalInfo nam;
    nam.version = optionalText(object, "version");
    nam.architecture = optionalText(object, "architecture");
    nam.sampleRate = optionalReal(object, "sampleRate");
    nam.weightCount = integer(object, "weightCount");
    nam.submodelCount = integer(object, "submodelCount");
    nam.configSummary = text(object, "configSummary");
    const J* cabinet = find(object, "includesCabinet");
    // The type is checked first because nlohmann's get<bool> throws on a value of another type,
    // and reading must not fail. Anything but a boolean leaves the field empty, so "does not say"
    // survives a round trip.
    if (cabinet != nullptr && cabinet->is_boolean()) nam.includesCabinet = cabinet->template get<bool>();
    const J* metadata = find(object, "metadata");
    // Metadata that is missing or not an object leaves the default one, with all its fields
    // absent.
    if (metadata != nullptr && metadata->is_object()) nam.metadata = metadataFromJson(*metadata);
    return nam;
}

// The five optional levels are written as nullable, so a level that was not measured stays
// distinct from one of 0 dB.
Json probeToJson(const ToneProbeMetrics& p) {
    Json out = Json::object();
    out["probeVersion"] = p.probeVersion;
    out["loadMs"] = p.loadMs;
    out["recommendedOutputDb"] = p.recommendedOutputDb;
    out["realtimePercent"] = p.realtimePercent;
    out["usPerSample64"] = p.usPerSample64;
    out["pluckPeakDbfs"] = nullableReal(p.pluckPeakDbfs);
    out["pluckRmsDbfs"] = nullableReal(p.pluckRmsDbfs);
    out["pluckAcRmsDbfs"] = nullableReal(p.pluckAcRmsDbfs);
    out["silencePeakDbfs"] = nullableReal(p.silencePeakDbfs);
    out["inharmonicDb"] = nullableReal(p.inharmonicDb);
    out["nonFinite"] = p.nonFinite;
    return out;
}

template <class J>
ToneProbeMetrics probeFromJson(const J& object) {
    ToneProbeMetrics p;
    // Repeats the default of ToneProbeMetrics, so a probe stored without a version equals a fresh
    // one in this field.
    p.probeVersion = text(object, "probeVersion", "?");
    p.loadMs = real(object, "loadMs");
    p.recommendedOutputDb = real(object, "recommendedOutputDb");
    p.realtimePercent = real(object, "realtimePercent");
    p.usPerSample64 = real(object, "usPerSample64");
    p.pluckPeakDbfs = optionalReal(object, "pluckPeakDbfs");
    p.pluckRmsDbfs = optionalReal(object, "pluckRmsDbfs");
    p.pluckAcRmsDbfs = optionalReal(object, "pluckAcRmsDbfs");
    p.silencePeakDbfs = optionalReal(object, "silencePeakDbfs");
    p.inharmonicDb = optionalReal(object, "inharmonicDb");
    p.nonFinite = integer(object, "nonFinite");
    return p;
}

// Merges "missing" and "not an object" into null, so the caller needs one test before it reads a
// nested part.
template <class J>
const J* objectAt(const J& object, const char* key) {
    const J* value = find(object, key);
    return value != nullptr && value->is_object() ? value : nullptr;
}

}  // namespace

// The verdict is not written, since compatibility() derives it from the findings and the
// verification level, which are. A new field needs a line here and one in toneAnalysisFrom.
Json ToneAnalysisCodec::toJson(const ToneAnalysis& a) {
    Json out = Json::object();
    out["kind"] = std::string(toneName(a.kind));
    out["fileName"] = a.fileName;
    out["sizeBytes"] = a.sizeBytes;
    out["sha256"] = nullableText(a.sha256);
    out["verification"] = std::string(toneName(a.verification));
    out["engineProfileId"] = a.engineProfileId;
    out["contentFingerprint"] = nullableText(a.contentFingerprint);
    Json findings = Json::array();
    for (const ToneFinding& finding : a.findings) findings.push_back(findingToJson(finding));
    out["findings"] = std::move(findings);
    Json pending = Json::array();
    for (const std::string& check : a.pendingChecks) pending.push_back(check);
    out["pendingChecks"] = std::move(pending);
    // An absent part gets no key at all, and the reader then leaves it empty.
    if (a.ir) out["ir"] = irToJson(*a.ir);
    if (a.nam) out["nam"] = namToJson(*a.nam);
    if (a.probe) out["probe"] = probeToJson(*a.probe);
    return out;
}

namespace {

// Starts from a default analysis and fills in what can be read. The result is not checked for
// consistency, for instance that a nam part goes with the kind nam.
template <class J>
ToneAnalysis toneAnalysisFrom(const J& object) {
    ToneAnalysis a;
    const auto kind = optionalText(object, "kind");
    a.kind = kind ? toneFileKindNamed(*kind).value_or(ToneFileKind::unknown) : ToneFileKind::unknown;
    a.fileName = text(object, "fileName");
    a.sizeBytes = integer(object, "sizeBytes");
    a.sha256 = optionalText(object, "sha256");
    const auto verification = optionalText(object, "verification");
    // An unknown level falls to none, the lowest rank, which keeps the verdict at notVerified or
    // worse.
    a.verification = verification ? toneVerificationNamed(*verification).value_or(ToneVerificationLevel::none)
                                  : ToneVerificationLevel::none;
    a.engineProfileId = text(object, "engineProfileId");
    a.contentFingerprint = optionalText(object, "contentFingerprint");
    const J* findings = find(object, "findings");
    if (findings != nullptr && findings->is_array()) {
        std::size_t count = 0;
        // The first pass counts the usable elements so that the vector is allocated once. Both
        // passes must apply the same test: of an object, a number and another object, two are
        // counted and two are read.
        for (const J& element : *findings) count += element.is_object() ? 1 : 0;
        a.findings.reserve(count);
        for (const J& element : *findings) {
            if (element.is_object()) a.findings.push_back(findingFromJson(element));
        }
    }
    a.pendingChecks = texts(object, "pendingChecks");
    if (const J* ir = objectAt(object, "ir")) a.ir = irFromJson(*ir);
    if (const J* nam = objectAt(object, "nam")) a.nam = namFromJson(*nam);
    if (const J* probe = objectAt(object, "probe")) a.probe = probeFromJson(*probe);
    return a;
}

}  // namespace

ToneAnalysis ToneAnalysisCodec::fromJson(const Json& object) { return toneAnalysisFrom(object); }

ToneAnalysis ToneAnalysisCodec::fromRecord(const ToneRecordNode& object) { return toneAnalysisFrom(object); }

}  // namespace tavrix
