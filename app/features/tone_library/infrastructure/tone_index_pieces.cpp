#include "features/tone_library/infrastructure/tone_index_pieces.h"

#include "features/tone_library/domain/tone_record.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <cstdint>
#include <string_view>

namespace tavrix {

static_assert(ToneIndexPieceReader::kPadding >= simdjson::SIMDJSON_PADDING);

namespace {

using Json = nlohmann::ordered_json;

// Values nested deeper than this inside a record are skipped, not kept: no reader looks more than
// four levels into a record, and a file nested a million levels deep would otherwise cost a kept
// node per level. Counted in open containers, the record itself being the first; a container at
// the limit is kept, empty.
constexpr int kIndexKeptRecordDepth = 16;

// Records larger than this are left to the JSON library, whose reading costs no memory per byte.
constexpr std::size_t kIndexFastRecordBytes = 1 << 20;

// One record as the JSON library's parser reports it, built into `doc`.
class IndexRecordEvents {
public:
    explicit IndexRecordEvents(ToneRecordDoc& doc) : doc_(doc) {}

    bool null() {
        if (keeps()) doc_.null();
        return true;
    }
    bool boolean(bool value) {
        if (keeps()) doc_.boolean(value);
        return true;
    }
    bool number_integer(std::int64_t value) {
        if (keeps()) doc_.integer(value);
        return true;
    }
    bool number_unsigned(std::uint64_t value) {
        if (keeps()) doc_.unsignedInteger(value);
        return true;
    }
    bool number_float(double value, const std::string&) {
        if (keeps()) doc_.real(value);
        return true;
    }
    bool string(std::string& value) {
        if (keeps()) doc_.string(value);
        return true;
    }
    bool binary(Json::binary_t&) { return true; }
    bool start_object(std::size_t) {
        if (keeps()) doc_.beginObject();
        ++depth_;
        return true;
    }
    bool key(std::string& name) {
        if (keeps()) doc_.key(name);
        return true;
    }
    bool end_object() {
        --depth_;
        if (keeps()) doc_.end();
        return true;
    }
    bool start_array(std::size_t) {
        if (keeps()) doc_.beginArray();
        ++depth_;
        return true;
    }
    bool end_array() {
        --depth_;
        if (keeps()) doc_.end();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    bool keeps() const { return depth_ <= kIndexKeptRecordDepth; }

    ToneRecordDoc& doc_;
    int depth_ = 0;
};

// Whether a text is JSON, what kind of value it is and, for a text, its value.
class IndexValueEvents {
public:
    explicit IndexValueEvents(std::string* text) : text_(text) {}

    ToneIndexPieceReader::Kind kind = ToneIndexPieceReader::Kind::invalid;

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(std::int64_t) { return scalar(); }
    bool number_unsigned(std::uint64_t) { return scalar(); }
    bool number_float(double, const std::string&) { return scalar(); }
    bool string(std::string& value) {
        if (depth_ == 0) {
            kind = ToneIndexPieceReader::Kind::string;
            if (text_ != nullptr) *text_ = std::move(value);
        }
        return true;
    }
    bool binary(Json::binary_t&) { return true; }
    bool start_object(std::size_t) { return open(ToneIndexPieceReader::Kind::object); }
    bool key(std::string&) { return true; }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(ToneIndexPieceReader::Kind::array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    bool scalar() {
        if (depth_ == 0) kind = ToneIndexPieceReader::Kind::other;
        return true;
    }
    bool open(ToneIndexPieceReader::Kind what) {
        if (depth_++ == 0) kind = what;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    std::string* text_;
    std::int64_t depth_ = 0;
};

}  // namespace

// The fast reading: the record parsed whole into the parser's own tape (which validates all of
// it), then walked into the record document. Numbers keep the JSON library's kinds: an integer
// without a sign is unsigned, one with a sign signed, anything with a fraction or exponent real;
// only "-0" comes out unsigned, which every reader of a record takes as the same 0.
struct ToneIndexPieceReader::Fast {
    simdjson::dom::parser parser;
    ToneRecordDoc doc;

    bool walk(simdjson::dom::element value, int depth) {
        using Type = simdjson::dom::element_type;
        if (depth > kIndexKeptRecordDepth) return true;
        switch (value.type()) {
            case Type::OBJECT: {
                doc.beginObject();
                for (const simdjson::dom::key_value_pair field : simdjson::dom::object(value)) {
                    doc.key(field.key);
                    walk(field.value, depth + 1);
                }
                doc.end();
                return true;
            }
            case Type::ARRAY: {
                doc.beginArray();
                for (const simdjson::dom::element element : simdjson::dom::array(value)) walk(element, depth + 1);
                doc.end();
                return true;
            }
            case Type::STRING: doc.string(std::string_view(value)); return true;
            case Type::INT64: {
                const std::int64_t n = std::int64_t(value);
                if (n >= 0) {
                    doc.unsignedInteger(static_cast<std::uint64_t>(n));
                } else {
                    doc.integer(n);
                }
                return true;
            }
            case Type::UINT64: doc.unsignedInteger(std::uint64_t(value)); return true;
            case Type::DOUBLE: doc.real(double(value)); return true;
            case Type::BOOL: doc.boolean(bool(value)); return true;
            case Type::NULL_VALUE: doc.null(); return true;
        }
        return false;
    }
};

ToneIndexPieceReader::ToneIndexPieceReader() : fast_(std::make_unique<Fast>()) {}

ToneIndexPieceReader::~ToneIndexPieceReader() = default;

ToneIndexPieceReader::Record ToneIndexPieceReader::record(const char* text, std::size_t size,
                                                           std::optional<ToneLibraryItem>& item) {
    ToneRecordDoc& doc = fast_->doc;
    doc.clear();
    bool read = false;
    if (size <= kIndexFastRecordBytes) {
        simdjson::dom::element root;
        if (fast_->parser.parse(reinterpret_cast<const std::uint8_t*>(text), size, false).get(root) == simdjson::SUCCESS &&
            root.type() == simdjson::dom::element_type::OBJECT) {
            read = fast_->walk(root, 0);
        }
    }
    if (!read) {
        doc.clear();
        IndexRecordEvents events(doc);
        if (!Json::sax_parse(text, text + size, &events) || doc.empty() || !doc.root().is_object()) return Record::invalid;
    }
    item = ToneLibraryItem::fromRecord(doc.root());
    return item ? Record::item : Record::unreadable;
}

ToneIndexPieceReader::Kind ToneIndexPieceReader::value(const char* text, std::size_t size, std::string* string) {
    IndexValueEvents events(string);
    if (!Json::sax_parse(text, text + size, &events)) return Kind::invalid;
    return events.kind;
}

}  // namespace tavrix
