#include "features/tone_library/infrastructure/tone_index_reader.h"

#include "core/files/regular_file.h"
#include "features/tone_library/domain/tone_record.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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

// What the parser found, in file order: records read as items, elements that are no item, and a
// later "items" that makes the earlier one's items void.
enum class IndexFound : std::uint8_t { item, unreadable, restart };

// Items go from the parser to their taker in batches of a few dozen: the text is lexed and its
// records read as items on one thread while the items read before are taken on the caller's.
constexpr std::size_t kBatchItems = 32;
constexpr std::size_t kBatches = 4;

struct IndexBatch {
    std::vector<IndexFound> found;
    std::vector<ToneLibraryItem> items;  // the items of `found`, in order

    bool full() const { return items.size() >= kBatchItems || found.size() >= 8 * kBatchItems; }
    void emptyOut() {
        found.clear();
        items.clear();
    }
    // Hands what the batch holds to `records`, in order.
    void deliver(ToneIndexRecords& to) {
        std::size_t next = 0;
        for (const IndexFound f : found) {
            switch (f) {
                case IndexFound::item: to.item(std::move(items[next++])); break;
                case IndexFound::unreadable: to.unreadable(); break;
                case IndexFound::restart: to.restart(); break;
            }
        }
    }
};

// The batches between the parser and the reader of records. Without a thread of its own (`direct`)
// each batch is delivered where it fills.
class IndexHandOver {
public:
    IndexHandOver(ToneIndexRecords& records, bool direct) : records_(records), direct_(direct), batches_(kBatches) {
        for (IndexBatch& batch : batches_) batch.items.reserve(kBatchItems);
        filling_ = &batches_[0];
        for (std::size_t i = 1; i < batches_.size(); ++i) free_.push_back(&batches_[i]);
    }

    // [parser] The batch being filled.
    IndexBatch& batch() { return *filling_; }

    // [parser] Passes a full batch on; answers false when the reader has stopped.
    bool passWhenFull() { return !filling_->full() || pass(); }

    // [parser] Passes what is left on; nothing follows.
    void finish() {
        if (direct_) {
            filling_->deliver(records_);
            return;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        if (filling_ != nullptr && !filling_->found.empty()) filled_.push_back(filling_);
        finished_ = true;
        changed_.notify_all();
    }

    // [parser] Stops after a failure of the parser itself: what is left is not passed on.
    void abandon() {
        if (direct_) return;
        const std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    }

    // [reader] Delivers every batch until the parser has finished. An error of the reader stops
    // the parser and is passed on.
    void readAll() {
        for (;;) {
            IndexBatch* batch = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return !filled_.empty() || finished_; });
                if (filled_.empty()) return;
                batch = filled_.front();
                filled_.pop_front();
            }
            try {
                batch->deliver(records_);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(mutex_);
                stopped_ = true;
                changed_.notify_all();
                throw;
            }
            batch->emptyOut();
            const std::lock_guard<std::mutex> lock(mutex_);
            free_.push_back(batch);
            changed_.notify_all();
        }
    }

private:
    bool pass() {
        if (direct_) {
            filling_->deliver(records_);
            filling_->emptyOut();
            return true;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        filled_.push_back(filling_);
        changed_.notify_all();
        changed_.wait(lock, [this] { return !free_.empty() || stopped_; });
        if (stopped_) {
            filling_ = nullptr;
            return false;
        }
        filling_ = free_.front();
        free_.pop_front();
        return true;
    }

    ToneIndexRecords& records_;
    const bool direct_;
    std::vector<IndexBatch> batches_;
    IndexBatch* filling_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<IndexBatch*> filled_;
    std::deque<IndexBatch*> free_;
    bool finished_ = false;
    bool stopped_ = false;
};

// The parser's events, turned into items: each element of the last "items" that is an object is
// built as a document of its own, read as an item and passed on.
class IndexEvents {
public:
    explicit IndexEvents(IndexHandOver& out) : out_(out) {}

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
        bool going = true;
        if (building()) {
            if (keeps()) record_.beginObject();
        } else if (depth_ == 0) {
            topObject_ = true;
        } else if (inItems()) {
            record_.clear();
            record_.beginObject();
            building_ = true;
        } else if (depth_ == 1) {
            going = topValue(false);
        }
        ++depth_;
        return going;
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
            auto item = ToneLibraryItem::fromRecord(record_.root());
            if (!item) return found(IndexFound::unreadable);
            out_.batch().items.push_back(std::move(*item));
            return found(IndexFound::item);
        }
        return true;
    }

    bool start_array(std::size_t) {
        bool going = true;
        if (building()) {
            if (keeps()) record_.beginArray();
        } else if (depth_ == 0) {
            return false;  // not an object: not an index, nothing more to read
        } else if (inItems()) {
            going = found(IndexFound::unreadable);
        } else if (depth_ == 1) {
            going = topValue(true);
        }
        ++depth_;
        return going;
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

    bool found(IndexFound what) {
        out_.batch().found.push_back(what);
        return out_.passWhenFull();
    }

    // A value of the top object that is an object or an array.
    bool topValue(bool array) {
        if (key_ == TopKey::format) formatOk_ = false;
        if (key_ == TopKey::items) {
            itemsArray_ = array;
            itemsOpen_ = array;
            return found(IndexFound::restart);
        }
        return true;
    }

    // A value that is neither an object nor an array, outside every record; `ourFormat` when it
    // is the format's text.
    bool outside(bool ourFormat) {
        if (depth_ == 0) return false;  // not an object: not an index, nothing more to read
        if (inItems()) return found(IndexFound::unreadable);
        if (depth_ == 1) {
            if (key_ == TopKey::format) formatOk_ = ourFormat;
            if (key_ == TopKey::items) {
                itemsArray_ = false;
                return found(IndexFound::restart);
            }
        }
        return true;
    }

    IndexHandOver& out_;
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
    // A FIFO would hold the reader for good, a device would never end.
    if (!tavrixOpenForReading(file)) return false;
    bool parsed = false, readFailed = false, isIndex = false;
    std::exception_ptr parseError;
    const auto parse = [&](IndexHandOver& out) {
        try {
            IndexChunks chunks(file);
            IndexEvents events(out);
            parsed = Json::sax_parse(IndexChunkIterator(&chunks), IndexChunkIterator(), &events);
            readFailed = chunks.failed;
            isIndex = events.isIndex();
            out.finish();
        } catch (...) {
            parseError = std::current_exception();
            out.abandon();
        }
    };
    // The parser gets a thread of its own; the items are taken here, by the caller.
    IndexHandOver threaded(records, false);
    std::thread parser;
    try {
        parser = std::thread(parse, std::ref(threaded));
    } catch (const std::system_error&) {
        IndexHandOver direct(records, true);
        parse(direct);
    }
    if (parser.joinable()) {
        try {
            threaded.readAll();
        } catch (...) {
            parser.join();
            throw;
        }
        parser.join();
    }
    if (parseError) std::rethrow_exception(parseError);
    return parsed && !readFailed && isIndex;
}

}  // namespace tavrix
