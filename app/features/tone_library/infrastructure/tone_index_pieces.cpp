#include "features/tone_library/infrastructure/tone_index_pieces.h"

#include "core/json/tavrix_json_text.h"
#include "features/tone_library/domain/tone_record.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

namespace tavrix {

namespace {

using Json = nlohmann::ordered_json;

// Values nested deeper than this inside a record are skipped, not kept: no reader looks more than
// four levels into a record, and a file nested a million levels deep would otherwise cost a kept
// node per level. Counted in open containers, the record itself being the first; a container at
// the limit is kept, empty.
constexpr int kIndexKeptRecordDepth = 16;

// One record as the JSON library reads it, built into `doc`.
class IndexRecordEvents final : public json_text::ValueEvents {
public:
    explicit IndexRecordEvents(ToneRecordDoc& doc) : doc_(doc) {}

    void beginObject() override {
        if (keeps()) doc_.beginObject();
        ++depth_;
    }
    void beginArray() override {
        if (keeps()) doc_.beginArray();
        ++depth_;
    }
    void end() override {
        --depth_;
        if (keeps()) doc_.end();
    }
    void key(std::string_view name) override {
        if (keeps()) doc_.key(name);
    }
    void null() override {
        if (keeps()) doc_.null();
    }
    void boolean(bool value) override {
        if (keeps()) doc_.boolean(value);
    }
    void integer(std::int64_t value) override {
        if (keeps()) doc_.integer(value);
    }
    void unsignedInteger(std::uint64_t value) override {
        if (keeps()) doc_.unsignedInteger(value);
    }
    void real(double value) override {
        if (keeps()) doc_.real(value);
    }
    void string(std::string_view value) override {
        if (keeps()) doc_.string(value);
    }

private:
    bool keeps() const { return depth_ <= kIndexKeptRecordDepth; }

    ToneRecordDoc& doc_;
    std::int64_t depth_ = 0;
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

// The record document, reused from one record to the next.
struct ToneIndexPieceReader::Held {
    ToneRecordDoc doc;
};

ToneIndexPieceReader::ToneIndexPieceReader() : held_(std::make_unique<Held>()) {}

ToneIndexPieceReader::~ToneIndexPieceReader() = default;

ToneIndexPieceReader::Record ToneIndexPieceReader::record(const char* text, std::size_t size,
                                                           std::optional<ToneLibraryItem>& item) {
    ToneRecordDoc& doc = held_->doc;
    doc.clear();
    IndexRecordEvents events(doc);
    if (!json_text::readValue(std::string_view(text, size), events) || doc.empty() || !doc.root().is_object())
        return Record::invalid;
    item = ToneLibraryItem::fromRecord(doc.root());
    return item ? Record::item : Record::unreadable;
}

ToneIndexPieceReader::Kind ToneIndexPieceReader::value(const char* text, std::size_t size, std::string* string) {
    IndexValueEvents events(string);
    if (!Json::sax_parse(text, text + size, &events)) return Kind::invalid;
    return events.kind;
}

}  // namespace tavrix
