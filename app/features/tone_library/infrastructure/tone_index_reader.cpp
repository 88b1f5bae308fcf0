#include "features/tone_library/infrastructure/tone_index_reader.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

namespace tavrix {

namespace {

using Json = nlohmann::ordered_json;

constexpr qint64 kIndexChunkBytes = 256 * 1024;

// The file a chunk at a time; a read error ends the text, and is remembered.
class IndexChunks {
public:
    explicit IndexChunks(QFile& file) : file_(file), chunk_(kIndexChunkBytes, Qt::Uninitialized) { refill(); }

    const char* at = nullptr;
    const char* end = nullptr;
    bool failed = false;

    void refill() {
        const qint64 got = file_.read(chunk_.data(), kIndexChunkBytes);
        if (got < 0) failed = true;
        at = chunk_.constData();
        end = at + (got > 0 ? got : 0);
    }

private:
    QFile& file_;
    QByteArray chunk_;
};

// What the JSON library's parser reads from: one character after the other of the chunks, so
// the file is never held whole.
class IndexChunkIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    IndexChunkIterator() = default;
    explicit IndexChunkIterator(IndexChunks* file) : file_(file) {}

    reference operator*() const { return *file_->at; }
    IndexChunkIterator& operator++() {
        if (++file_->at == file_->end) file_->refill();
        return *this;
    }
    IndexChunkIterator operator++(int) {
        IndexChunkIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const IndexChunkIterator& other) const { return done() == other.done(); }
    bool operator!=(const IndexChunkIterator& other) const { return !(*this == other); }

private:
    bool done() const { return file_ == nullptr || file_->at == file_->end; }
    IndexChunks* file_ = nullptr;
};

// The parser's events, turned into records: each element of the last "items" that is an object
// is built as a document of its own, handed over and forgotten.
class IndexEvents {
public:
    explicit IndexEvents(ToneIndexRecords& records) : records_(records) {}

    bool isIndex() const { return topObject_ && formatOk_ && itemsArray_; }

    bool null() {
        if (building()) {
            if (keeps()) record_.null();
            return true;
        }
        return outside(false);
    }
    bool boolean(bool value) {
        if (building()) {
            if (keeps()) record_.boolean(value);
            return true;
        }
        return outside(false);
    }
    bool number_integer(std::int64_t value) {
        if (building()) {
            if (keeps()) record_.integer(value);
            return true;
        }
        return outside(false);
    }
    bool number_unsigned(std::uint64_t value) {
        if (building()) {
            if (keeps()) record_.unsignedInteger(value);
            return true;
        }
        return outside(false);
    }
    bool number_float(double value, const std::string&) {
        if (building()) {
            if (keeps()) record_.real(value);
            return true;
        }
        return outside(false);
    }
    bool string(std::string& value) {
        if (building()) {
            if (keeps()) record_.string(value);
            return true;
        }
        return outside(value == "tavrix-tone-library");
    }

    bool binary(Json::binary_t&) { return true; }

    bool start_object(std::size_t) {
        if (building()) {
            if (keeps()) record_.beginObject();
        } else if (depth_ == 0) {
            topObject_ = true;
        } else if (inItems()) {
            record_.clear();
            record_.beginObject();
            building_ = true;
        } else if (depth_ == 1) {
            topValue(false);
        }
        ++depth_;
        return true;
    }

    bool key(std::string& name) {
        if (building()) {
            if (keeps()) record_.key(name);
        } else if (depth_ == 1) {
            key_ = name == "format" ? TopKey::format : name == "items" ? TopKey::items : TopKey::other;
        }
        return true;
    }

    bool end_object() {
        --depth_;
        if (building() && keeps() && record_.end()) {
            building_ = false;
            records_.record(record_.root());
        }
        return true;
    }

    bool start_array(std::size_t) {
        if (building()) {
            if (keeps()) record_.beginArray();
        } else if (depth_ == 0) {
            return false;  // not an object: not an index, nothing more to read
        } else if (inItems()) {
            records_.unreadable();
        } else if (depth_ == 1) {
            topValue(true);
        }
        ++depth_;
        return true;
    }

    bool end_array() {
        --depth_;
        if (building()) {
            if (keeps()) record_.end();
        } else if (itemsOpen_ && depth_ == 1) {
            itemsOpen_ = false;
        }
        return true;
    }

    // The parser's message is not shown anywhere: an index that is not valid JSON is no index.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    enum class TopKey { other, format, items };

    // Values nested deeper than this inside a record are skipped, not kept: no reader looks more
    // than four levels into a record, and a file nested a million levels deep would otherwise
    // cost a kept node per level.
    static constexpr int kKeptRecordDepth = 16;

    bool building() const { return building_; }
    // Whether the value now opening or read is kept in the record: the record itself is opened
    // at depth 2 and its values begin at depth 3. A container at the limit is kept, empty.
    bool keeps() const { return depth_ <= 2 + kKeptRecordDepth; }
    bool inItems() const { return itemsOpen_ && depth_ == 2; }

    // A value of the top object that is an object or an array.
    void topValue(bool array) {
        if (key_ == TopKey::format) formatOk_ = false;
        if (key_ == TopKey::items) {
            records_.restart();
            itemsArray_ = array;
            itemsOpen_ = array;
        }
    }

    // A value that is neither an object nor an array, outside every record; `ourFormat` when it
    // is the format's text.
    bool outside(bool ourFormat) {
        if (depth_ == 0) return false;  // not an object: not an index, nothing more to read
        if (inItems()) {
            records_.unreadable();
        } else if (depth_ == 1) {
            if (key_ == TopKey::format) formatOk_ = ourFormat;
            if (key_ == TopKey::items) {
                records_.restart();
                itemsArray_ = false;
            }
        }
        return true;
    }

    ToneIndexRecords& records_;
    int depth_ = 0;
    bool topObject_ = false;
    TopKey key_ = TopKey::other;
    bool formatOk_ = false;
    bool itemsArray_ = false;
    bool itemsOpen_ = false;
    bool building_ = false;
    ToneRecordDoc record_;
};

}  // namespace

bool readToneIndexFile(const QString& path, ToneIndexRecords& records) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    IndexChunks chunks(file);
    IndexEvents events(records);
    const bool parsed = Json::sax_parse(IndexChunkIterator(&chunks), IndexChunkIterator(), &events);
    return parsed && !chunks.failed && events.isIndex();
}

}  // namespace tavrix
