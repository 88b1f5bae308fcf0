/*
 * Appends the library index to one string as indented JSON, value by value, with no document tree
 * in between. The constructor opens the root object and its items array, add() writes one item
 * into that array, and finish() closes both, so add() must not follow finish(). The writers share
 * a stack of member counts: its top decides between a first member and a comma, and its depth is
 * the indent. With a sink, the buffer is emptied between items once it is large enough.
 */
#include "features/tone_library/domain/tone_index_text.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

namespace tavrix {

namespace {

// Whether nlohmann's dump writes `s` as it is: valid UTF-8 (no overlong form, no surrogate, no
// code point past U+10FFFF) with nothing to escape. Anything else takes the library's own path.
bool indexTextAsIs(std::string_view s) {
    // Unsigned bytes, so that those from 0x80 up compare as 128 to 255 and not as negative
    // numbers.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            if (c < 0x20 || c == '"' || c == '\\') return false;
            ++p;
            continue;
        }
        int follow = 0;
        unsigned char low = 0x80, high = 0xBF;  // the allowed range of the first continuation byte
        // 0xC0 and 0xC1 could only begin overlong forms, so they fall to the last branch with
        // stray continuation bytes and 0xF5 upwards.
        if (c >= 0xC2 && c <= 0xDF) {
            follow = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            follow = 2;
            // E0 A0 80 is U+0800, the first code point that needs three bytes; ED A0 80 would be
            // U+D800, the first surrogate.
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            follow = 3;
            // F0 90 80 80 is U+10000 and F4 8F BF BF is U+10FFFF, the two ends of the four-byte
            // range.
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // Must come before p[1] is read: a three-byte sequence with two bytes left gives 2 <= 2
        // and is refused.
        if (end - p <= follow) return false;
        if (p[1] < low || p[1] > high) return false;
        for (int i = 2; i <= follow; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        }
        p += follow + 1;
    }
    return true;
}

}  // namespace

namespace {

constexpr qsizetype kIndexTextPiece = 1 << 20;
// Blanks enough for any depth the index has.
constexpr char kIndexTextBlanks[] = "                                ";

}  // namespace

ToneIndexText::ToneIndexText(const ToneDateTime& savedAt) { begin(savedAt); }

ToneIndexText::ToneIndexText(const ToneDateTime& savedAt, Sink sink) : sink_(std::move(sink)) {
    // Pieces are cut only between items, so the buffer runs past the threshold by part of an item;
    // the extra 64 KiB usually saves a reallocation.
    out_.reserve(static_cast<std::size_t>(kIndexTextPiece) + 64 * 1024);
    begin(savedAt);
}

// Does nothing without a sink, where out_ has to keep the whole text. After a refusal the sink is
// not called again, but the buffer is still cleared, so later items do not pile up in memory.
void ToneIndexText::spill(qsizetype atLeast) {
    if (!sink_ || static_cast<qsizetype>(out_.size()) < atLeast) return;
    if (!failed_ && !out_.empty() && !sink_(out_.data(), static_cast<qsizetype>(out_.size()))) failed_ = true;
    out_.clear();  // keeps its room for the next piece
}

// Leaves two levels open, the root object and the items array, whose counts stay at the bottom of
// members_ until finish().
void ToneIndexText::begin(const ToneDateTime& savedAt) {
    open('{');
    key("format");
    text("tavrix-tone-library");
    key("version");
    integer(1);
    key("savedAt");
    text(savedAt.toIso());
    key("items");
    open('[');
}

void ToneIndexText::open(char bracket) {
    out_.push_back(bracket);
    members_.push_back(0);
}

// The count is popped before indenting, so the bracket lines up with its parent: a filled tags
// array closes at depth 3, behind three blanks. An empty one stays "[]" on one line.
void ToneIndexText::close(char bracket) {
    const int members = members_.back();
    members_.pop_back();
    if (members > 0) {
        out_.push_back('\n');
        out_.append(kIndexTextBlanks, members_.size());
    }
    out_.push_back(bracket);
}

// The name goes out unescaped, so it must be plain text such as the literals used here.
void ToneIndexText::key(std::string_view name) {
    out_.append(members_.back()++ == 0 ? "\n" : ",\n");
    // Reads as many characters as there are open levels, so nesting must never outgrow the blanks
    // array; a finding and the nam metadata are deepest, at six.
    out_.append(kIndexTextBlanks, members_.size());
    out_.push_back('"');
    out_.append(name);
    out_.append("\": ");
}

void ToneIndexText::text(std::string_view value) {
    if (indexTextAsIs(value)) {
        out_.push_back('"');
        out_.append(value);
        out_.push_back('"');
        return;
    }
    // The dump brings its own quotes and puts U+FFFD in place of invalid bytes, so nothing is
    // added around it.
    const std::string escaped = nlohmann::ordered_json(std::string(value))
                                    .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    out_.append(escaped);
}

void ToneIndexText::nullableText(const std::optional<std::string>& value) {
    if (value) {
        text(*value);
    } else {
        null();
    }
}

void ToneIndexText::integer(std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room. No terminator is written; the length comes from the returned pointer.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, static_cast<std::size_t>(end - digits));
}

void ToneIndexText::real(double value) {
    // JSON has no NaN or infinity, and the library's to_chars requires a finite value.
    if (!std::isfinite(value)) {
        null();
        return;
    }
    // The library's own shortest form ("48000.0", "1.5e-07"), so the text stays the same.
    char digits[64];
    const char* end = nlohmann::detail::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, static_cast<std::size_t>(end - digits));
}

void ToneIndexText::nullableReal(const std::optional<double>& value) {
    if (value) {
        real(*value);
    } else {
        null();
    }
}

void ToneIndexText::boolean(bool value) { out_.append(value ? "true" : "false"); }

void ToneIndexText::null() { out_.append("null"); }

// Elements have no key, so the separator and indent that key() would write are written here,
// counted on the array just opened.
void ToneIndexText::texts(const std::vector<std::string>& values) {
    open('[');
    for (const std::string& value : values) {
        out_.append(members_.back()++ == 0 ? "\n" : ",\n");
        out_.append(kIndexTextBlanks, members_.size());
        text(value);
    }
    close(']');
}

void ToneIndexText::add(const ToneLibraryItem& item) {
    // Runs before the item starts, so a piece ends after a complete item and the comma opens the
    // next piece.
    spill(kIndexTextPiece);
    out_.append(members_.back()++ == 0 ? "\n" : ",\n");
    out_.append(kIndexTextBlanks, members_.size());
    open('{');
    key("id");
    text(item.id);
    key("kind");
    text(toneName(item.kind));
    key("displayName");
    text(item.displayName);
    key("originalFileName");
    text(item.originalFileName);
    key("sourcePath");
    text(item.sourcePath);
    key("storedFileName");
    text(item.storedFileName);
    key("sizeBytes");
    integer(item.sizeBytes);
    key("importedAt");
    text(item.importedAt.toIso());
    key("updatedAt");
    text(item.updatedAt.toIso());
    key("analyzerVersion");
    text(item.analyzerVersion);
    key("favorite");
    boolean(item.favorite);
    key("tags");
    texts(item.tags);
    key("collections");
    texts(item.collections);
    // Absent style, notes and conversion leave out their keys, whereas an absent sha256 in the
    // analysis is written as null.
    if (item.style) {
        key("style");
        text(*item.style);
    }
    if (item.notes) {
        key("notes");
        text(*item.notes);
    }
    key("analysis");
    analysis(item.analysis);
    if (item.conversion) {
        key("conversion");
        conversion(*item.conversion);
    }
    close('}');
}

void ToneIndexText::analysis(const ToneAnalysis& a) {
    open('{');
    key("kind");
    text(toneName(a.kind));
    key("fileName");
    text(a.fileName);
    key("sizeBytes");
    integer(a.sizeBytes);
    key("sha256");
    nullableText(a.sha256);
    key("verification");
    text(toneName(a.verification));
    key("engineProfileId");
    text(a.engineProfileId);
    key("contentFingerprint");
    nullableText(a.contentFingerprint);
    key("findings");
    open('[');
    for (const ToneFinding& finding : a.findings) {
        // Counts on the findings array; open() then pushes the finding's own count, and close()
        // brings the array's back to the top.
        out_.append(members_.back()++ == 0 ? "\n" : ",\n");
        out_.append(kIndexTextBlanks, members_.size());
        open('{');
        key("code");
        text(finding.code);
        key("severity");
        text(toneName(finding.severity));
        key("message");
        text(finding.message);
        if (finding.guidance) {
            key("guidance");
            text(*finding.guidance);
        }
        close('}');
    }
    close(']');
    key("pendingChecks");
    texts(a.pendingChecks);
    if (a.ir) {
        const IrTechnicalInfo& ir = *a.ir;
        key("ir");
        open('{');
        key("formatLabel");
        text(ir.formatLabel);
        key("formatTag");
        integer(ir.formatTag);
        key("bitsPerSample");
        integer(ir.bitsPerSample);
        key("isFloat");
        boolean(ir.isFloat);
        key("channels");
        integer(ir.channels);
        key("sampleRate");
        integer(ir.sampleRate);
        key("frames");
        integer(ir.frames);
        key("peakDbfs");
        real(ir.peakDbfs);
        key("dcOffset");
        real(ir.dcOffset);
        key("leadingSilenceMs");
        real(ir.leadingSilenceMs);
        key("energyBeyondLimitPercent");
        real(ir.energyBeyondLimitPercent);
        key("clippedSamples");
        integer(ir.clippedSamples);
        key("dataTruncated");
        boolean(ir.dataTruncated);
        close('}');
    }
    if (a.nam) {
        const NamTechnicalInfo& nam = *a.nam;
        key("nam");
        open('{');
        key("version");
        nullableText(nam.version);
        key("architecture");
        nullableText(nam.architecture);
        key("sampleRate");
        nullableReal(nam.sampleRate);
        key("weightCount");
        integer(nam.weightCount);
        key("submodelCount");
        integer(nam.submodelCount);
        key("configSummary");
        text(nam.configSummary);
        key("includesCabinet");
        // Tests whether a value is present, not whether it is true: a stored false is written as
        // false, and only an absent one as null.
        if (nam.includesCabinet) {
            boolean(*nam.includesCabinet);
        } else {
            null();
        }
        key("metadata");
        const NamMetadata& m = nam.metadata;
        open('{');
        key("name");
        nullableText(m.name);
        key("modeledBy");
        nullableText(m.modeledBy);
        key("gearMake");
        nullableText(m.gearMake);
        key("gearModel");
        nullableText(m.gearModel);
        key("gearType");
        nullableText(m.gearType);
        key("toneType");
        nullableText(m.toneType);
        key("loudness");
        nullableReal(m.loudness);
        key("gain");
        nullableReal(m.gain);
        key("inputLevelDbu");
        nullableReal(m.inputLevelDbu);
        key("outputLevelDbu");
        nullableReal(m.outputLevelDbu);
        key("date");
        nullableText(m.date);
        close('}');
        close('}');
    }
    if (a.probe) {
        const ToneProbeMetrics& p = *a.probe;
        key("probe");
        open('{');
        key("probeVersion");
        text(p.probeVersion);
        key("loadMs");
        real(p.loadMs);
        key("recommendedOutputDb");
        real(p.recommendedOutputDb);
        key("realtimePercent");
        real(p.realtimePercent);
        key("usPerSample64");
        real(p.usPerSample64);
        key("pluckPeakDbfs");
        nullableReal(p.pluckPeakDbfs);
        key("pluckRmsDbfs");
        nullableReal(p.pluckRmsDbfs);
        key("pluckAcRmsDbfs");
        nullableReal(p.pluckAcRmsDbfs);
        key("silencePeakDbfs");
        nullableReal(p.silencePeakDbfs);
        key("inharmonicDb");
        nullableReal(p.inharmonicDb);
        key("nonFinite");
        integer(p.nonFinite);
        close('}');
    }
    close('}');
}

void ToneIndexText::conversion(const ToneIrConversion& c) {
    open('{');
    key("fileName");
    text(c.fileName);
    key("sha256");
    text(c.sha256);
    key("steps");
    texts(c.steps);
    key("gainDb");
    real(c.gainDb);
    key("frames");
    integer(c.frames);
    key("sourceSampleRate");
    integer(c.sourceSampleRate);
    key("trimmedMs");
    real(c.trimmedMs);
    key("truncated");
    boolean(c.truncated);
    key("converterVersion");
    text(c.converterVersion);
    close('}');
}

QByteArray ToneIndexText::finish() {
    // A second call must not close again, since members_ is empty by then.
    if (!finished_) {
        close(']');
        close('}');
        finished_ = true;
    }
    if (sink_) {
        // A threshold of 0 is met by any buffer, so the remainder goes out whatever its size. A
        // refusal here shows only in failed().
        spill(0);
        return {};
    }
    return QByteArray(out_.data(), static_cast<qsizetype>(out_.size()));
}

}  // namespace tavrix
