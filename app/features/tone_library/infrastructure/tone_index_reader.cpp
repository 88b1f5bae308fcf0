#include "features/tone_library/infrastructure/tone_index_reader.h"

#include "core/files/regular_file.h"
#include "features/tone_library/infrastructure/tone_index_pieces.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrix {

namespace {

constexpr std::size_t kIndexChunkBytes = 1 << 20;
// Bytes kept readable after the text read so far: the search for the next stop reads ahead.
constexpr std::size_t kIndexReadAhead = 16;

// What the scan found, in file order: an object element of the items (a record, read as an item
// or not by a reader of records), any other element (no item), and a later "items" that makes
// the earlier one's items void; a record passed over unread is none of these.
enum class IndexFound : std::uint8_t { record, unreadable, restart };

// The scan hands records on in jobs of a hundred or so; jobs are read by a few threads at once and
// taken by the caller in file order. Each hand-over wakes a thread, which on a busy machine waits
// for its turn: smaller jobs made a large index wait longer.
constexpr std::size_t kJobRecords = 128;

struct IndexJob {
    std::vector<IndexFound> found;
    std::string text;  // the records' texts, one after another
    std::vector<std::pair<std::size_t, std::size_t>> records;  // where each record lies in `text`
    std::vector<std::optional<ToneLibraryItem>> items;          // per record, once read: none when no item
    std::vector<std::uint8_t> notes;                            // per record: ToneIndexRecords::prepare's answer
    bool invalid = false;                                       // a record is no JSON
    std::exception_ptr error;                                   // what stopped a reader of records
    qint64 position = 0;                                        // how far into the file its last piece ends
    bool read = false;                                          // its records are read

    bool full() const { return records.size() >= kJobRecords || found.size() >= 8 * kJobRecords; }
    void addRecord(const char* data, std::size_t size) {
        records.emplace_back(text.size(), size);
        text.append(data, size);
    }
    void emptyOut() {
        found.clear();
        text.clear();
        records.clear();
        items.clear();
        notes.clear();
        invalid = false;
        error = nullptr;
        position = 0;
        read = false;
    }
    // Reads the records, letting `to` look at each item.
    void readRecords(ToneIndexPieceReader& reader, ToneIndexRecords& to) {
        items.resize(records.size());
        notes.assign(records.size(), 0);
        try {
            for (std::size_t i = 0; i < records.size(); ++i) {
                const auto [at, size] = records[i];
                if (reader.record(text.data() + at, size, items[i]) == ToneIndexPieceReader::Record::invalid) {
                    invalid = true;
                    return;
                }
                if (items[i]) notes[i] = to.prepare(*items[i]);
            }
        } catch (...) {
            error = std::current_exception();
        }
    }
    // Hands what the job holds to `to`, in order; false when a record was no JSON.
    bool deliver(ToneIndexRecords& to, qint64 total) {
        if (error) std::rethrow_exception(error);
        if (invalid) return false;
        std::size_t next = 0;
        for (const IndexFound f : found) {
            switch (f) {
                case IndexFound::record: {
                    std::optional<ToneLibraryItem>& item = items[next];
                    if (item) {
                        to.item(std::move(*item), notes[next]);
                    } else {
                        to.unreadable();
                    }
                    ++next;
                    break;
                }
                case IndexFound::unreadable: to.unreadable(); break;
                case IndexFound::restart: to.restart(); break;
            }
        }
        if (position > 0) to.progress(position, total);
        return true;
    }
};

// The jobs between the scan, the readers of records and the caller. Without threads (`direct`)
// each job is read and delivered where it fills.
class IndexHandOver {
public:
    IndexHandOver(ToneIndexRecords& records, qint64 total, int readers)
        : records_(records), total_(total), direct_(readers == 0), jobs_(readers == 0 ? 1 : 3 * static_cast<std::size_t>(readers) + 2) {
        filling_ = &jobs_[0];
        for (std::size_t i = 1; i < jobs_.size(); ++i) free_.push_back(&jobs_[i]);
    }

    // [scan] The job being filled.
    IndexJob& job() { return *filling_; }
    // [scan] Whether the record with this text is to be read.
    bool wanted(const char* text, std::size_t size) { return records_.wanted(text, size); }

    // [scan] Passes a full job on; answers false when the reading has stopped.
    bool passWhenFull() { return !filling_->full() || pass(); }

    // [scan] Passes what is left on; nothing follows. `isIndex` is what the scan made of the file.
    void finish(bool isIndex) {
        if (direct_) {
            if (directOk_) directOk_ = deliverDirect();
            directOk_ = directOk_ && isIndex;
            return;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        if (filling_ != nullptr && !filling_->found.empty()) queue(filling_);
        filling_ = nullptr;
        scanned_ = true;
        isIndex_ = isIndex;
        changed_.notify_all();
    }

    // [scan] Stops after a failure of the scan itself: nothing more is passed on.
    void abandon() {
        const std::lock_guard<std::mutex> lock(mutex_);
        scanned_ = true;
        isIndex_ = false;
        stopped_ = true;
        changed_.notify_all();
    }

    // [reader of records] Reads queued jobs until the reading ends.
    void readJobs() {
        ToneIndexPieceReader reader;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopped_ || !waiting_.empty() || scanned_; });
            if (stopped_ || waiting_.empty()) return;
            IndexJob* job = waiting_.front();
            waiting_.pop_front();
            lock.unlock();
            job->readRecords(reader, records_);
            lock.lock();
            job->read = true;
            changed_.notify_all();
        }
    }

    // [caller] Delivers every job in order until the scan has finished; answers whether the file
    // read as an index. While the next job is still being read, a job no reader has taken yet is
    // read here: waiting would leave a processor idle. An error of the caller or of a reader stops
    // the reading and is passed on.
    bool deliverAll() {
        if (direct_) return directOk_;
        std::unique_ptr<ToneIndexPieceReader> own;
        for (;;) {
            IndexJob* job = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                for (;;) {
                    changed_.wait(lock, [this] {
                        if (stopped_ || order_.empty()) return stopped_ || scanned_;
                        // Read already, or a job to read here while the next one is being read.
                        return order_.front()->read || !waiting_.empty();
                    });
                    if (stopped_) return false;
                    if (order_.empty()) return isIndex_;
                    if (order_.front()->read) break;
                    IndexJob* other = waiting_.front();
                    waiting_.pop_front();
                    lock.unlock();
                    if (!own) own = std::make_unique<ToneIndexPieceReader>();
                    other->readRecords(*own, records_);
                    lock.lock();
                    other->read = true;
                }
                job = order_.front();
                order_.pop_front();
            }
            bool delivered = false;
            try {
                delivered = job->deliver(records_, total_);
            } catch (...) {
                stop();
                throw;
            }
            if (!delivered) {
                stop();
                return false;
            }
            job->emptyOut();
            const std::lock_guard<std::mutex> lock(mutex_);
            free_.push_back(job);
            changed_.notify_all();
        }
    }

    // Ends the reading: the scan and the readers stop at their next turn.
    void stop() {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

private:
    void queue(IndexJob* job) {
        order_.push_back(job);
        waiting_.push_back(job);
    }

    bool pass() {
        if (direct_) {
            if (!deliverDirect()) {
                directOk_ = false;
                return false;
            }
            filling_->emptyOut();
            return true;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        queue(filling_);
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

    bool deliverDirect() {
        if (directReader_ == nullptr) directReader_ = std::make_unique<ToneIndexPieceReader>();
        filling_->readRecords(*directReader_, records_);
        return filling_->deliver(records_, total_);
    }

    ToneIndexRecords& records_;
    const qint64 total_;
    const bool direct_;
    std::deque<IndexJob> jobs_;
    IndexJob* filling_ = nullptr;
    std::unique_ptr<ToneIndexPieceReader> directReader_;
    bool directOk_ = true;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<IndexJob*> order_;    // passed on, not yet delivered, in file order
    std::deque<IndexJob*> waiting_;  // passed on, not yet taken by a reader of records
    std::deque<IndexJob*> free_;
    bool scanned_ = false;
    bool isIndex_ = false;
    bool stopped_ = false;
};

// What a byte is to the scan of a value's extent.
// A number or a literal ends at white space, a comma or anything else that is not plain.
enum IndexByte : std::uint8_t { kIndexPlain, kIndexEnd, kIndexEscape, kIndexQuote, kIndexOpen, kIndexClose };

constexpr std::array<std::uint8_t, 256> indexByteTable() {
    std::array<std::uint8_t, 256> table{};
    table['"'] = kIndexQuote;
    table['\\'] = kIndexEscape;
    table['{'] = table['['] = kIndexOpen;
    table['}'] = table[']'] = kIndexClose;
    // What may follow a number or a literal, or begin the next value.
    for (const char c : {' ', '\t', '\n', '\r', ','}) table[static_cast<unsigned char>(c)] = kIndexEnd;
    return table;
}
constexpr std::array<std::uint8_t, 256> kIndexBytes = indexByteTable();

bool isIndexSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first byte at or after `at` (and before `end`) that is one of `stops`, sixteen bytes at a
// time where the processor allows: the scan of extents looks at every byte of the file. Reads up
// to fifteen bytes past `end`, which kIndexReadAhead covers.
template <char... Stops>
std::size_t indexFindStop(const char* data, std::size_t at, std::size_t end) {
#if defined(__SSE2__)
    while (at < end) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i hits = (_mm_cmpeq_epi8(block, _mm_set1_epi8(Stops)) | ...);
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0) return std::min(end, at + static_cast<std::size_t>(__builtin_ctz(mask)));
        at += 16;
    }
    return end;
#else
    while (at < end && ((data[at] != Stops) && ...)) ++at;
    return at;
#endif
}

// The file read a megabyte at a time into one buffer, which keeps the text from `mark` on (the
// value being scanned) and grows only for a value larger than itself. Followed by kIndexReadAhead
// bytes.
class IndexText {
public:
    explicit IndexText(QFile& file) : file_(file), buffer_(kIndexChunkBytes + kIndexReadAhead) {}

    std::size_t at = 0;    // the next byte to look at
    std::size_t mark = 0;  // the first byte still needed
    bool failed = false;   // a read error ended the text

    // The byte at `i` (an index that moves when the text is moved up), reading on when needed;
    // -1 past the end of the file.
    int byte(std::size_t& i) {
        if (i >= have_ && !more(i)) return -1;
        return static_cast<unsigned char>(buffer_[i]);
    }
    const char* data() const { return buffer_.data(); }
    std::size_t have() const { return have_; }
    // How far into the file the byte at `i` lies.
    qint64 position(std::size_t i) const { return start_ + static_cast<qint64>(i); }

    // Reads on, first moving the kept text to the front (or growing when it fills the buffer).
    bool more(std::size_t& i) {
        if (ended_) return false;
        if (mark > 0) {
            const std::size_t shift = mark;
            std::memmove(buffer_.data(), buffer_.data() + shift, have_ - shift);
            have_ -= shift;
            if (&i != &at) i -= shift;
            at -= shift;
            start_ += static_cast<qint64>(shift);
            mark = 0;
        }
        const std::size_t room = buffer_.size() - kIndexReadAhead;
        if (have_ == room) buffer_.resize(2 * room + kIndexReadAhead);
        const qint64 got = file_.read(buffer_.data() + have_, static_cast<qint64>(buffer_.size() - kIndexReadAhead - have_));
        if (got <= 0) {
            failed = got < 0;
            ended_ = true;
            return false;
        }
        have_ += static_cast<std::size_t>(got);
        return i < have_;
    }

private:
    QFile& file_;
    std::vector<char> buffer_;
    std::size_t have_ = 0;
    qint64 start_ = 0;  // the file position of the buffer's first byte
    bool ended_ = false;
};

// The index read piece by piece: the top object's members and the elements of "items" are found by
// their extent alone (strings, escapes and brackets), and each piece is then read on its own, which
// also checks it. A text that is JSON splits exactly into its values this way; one that is not has
// a piece that does not read, or a byte between pieces out of place, so either way it is no index.
// The records are read elsewhere (IndexHandOver); the other pieces here.
class IndexScan {
public:
    IndexScan(QFile& file, IndexHandOver& out) : text_(file), out_(out) {}

    // Whether the file is an index of ours, read to its end (its records aside).
    bool run() {
        if (!skipByteOrderMark() || next() != '{') return false;
        ++text_.at;
        if (next() == '}') return false;  // neither format nor items
        for (;;) {
            if (next() != '"') return false;
            std::string name;
            if (!piece(&name, ToneIndexPieceReader::Kind::string)) return false;
            if (next() != ':') return false;
            ++text_.at;
            const int first = next();
            if (name == "items" && first == '[') {
                itemsArray_ = true;
                if (!found(IndexFound::restart) || !items()) return false;
            } else if (name == "items") {
                itemsArray_ = false;
                if (!piece(nullptr, std::nullopt) || !found(IndexFound::restart)) return false;
            } else if (name == "format") {
                std::string format;
                const auto kind = piece(&format, std::nullopt);
                if (!kind) return false;
                formatOk_ = *kind == ToneIndexPieceReader::Kind::string && format == "tavrix-tone-library";
            } else if (!piece(nullptr, std::nullopt)) {
                return false;
            }
            const int after = next();
            ++text_.at;
            if (after == '}') break;
            if (after != ',') return false;
        }
        return atEnd() && formatOk_ && itemsArray_;
    }

    bool readFailed() const { return text_.failed; }

private:
    // A UTF-8 byte order mark is skipped at the very start, as the JSON library does; a partial one
    // is no JSON.
    bool skipByteOrderMark() {
        std::size_t i = 0;
        if (text_.byte(i) != 0xEF) return true;
        for (const int expected : {0xEF, 0xBB, 0xBF}) {
            if (text_.byte(i) != expected) return false;
            ++i;
        }
        text_.at = i;
        return true;
    }

    // The next byte that is not white space (-1 at the end), not taken.
    int next() {
        for (;;) {
            const int c = text_.byte(text_.at);
            if (!isIndexSpace(c)) return c;
            ++text_.at;
        }
    }

    bool atEnd() { return next() == -1 && !text_.failed; }

    // The elements of an array of items; `at` is on its '['.
    bool items() {
        ++text_.at;
        if (next() == ']') {
            ++text_.at;
            return true;
        }
        for (;;) {
            if (next() == '{') {
                if (!record()) return false;
            } else if (!piece(nullptr, std::nullopt) || !found(IndexFound::unreadable)) {
                return false;
            }
            const int after = next();
            ++text_.at;
            if (after == ']') return true;
            if (after != ',') return false;
        }
    }

    // An object element of the items: its text goes to the readers of records.
    bool record() {
        std::size_t end = 0;
        if (!extent(end)) return false;
        const char* text = text_.data() + text_.mark;
        if (!out_.wanted(text, end - text_.mark)) {
            text_.at = end;
            text_.mark = end;
            return true;
        }
        out_.job().addRecord(text, end - text_.mark);
        return done(end, IndexFound::record);
    }

    // Any other value: checked, and its kind answered (none when it is no JSON, or not of `want`).
    std::optional<ToneIndexPieceReader::Kind> piece(std::string* string, std::optional<ToneIndexPieceReader::Kind> want) {
        std::size_t end = 0;
        if (!extent(end)) return std::nullopt;
        const auto kind = ToneIndexPieceReader::value(text_.data() + text_.mark, end - text_.mark, string);
        text_.at = end;
        text_.mark = end;
        if (kind == ToneIndexPieceReader::Kind::invalid || (want && kind != *want)) return std::nullopt;
        return kind;
    }

    bool done(std::size_t end, IndexFound what) {
        text_.at = end;
        text_.mark = end;
        out_.job().position = text_.position(end);
        return found(what);
    }

    bool found(IndexFound what) {
        out_.job().found.push_back(what);
        return out_.passWhenFull();
    }

    // Marks the value beginning at `at` and finds where it ends: after its closing quote or bracket,
    // or before the first byte that cannot be part of a number or a literal. False when the file
    // ends before that (or right away).
    bool extent(std::size_t& end) {
        text_.mark = text_.at;
        end = text_.at;
        int c = text_.byte(end);
        if (c < 0) return false;
        if (c == '"') return stringEnd(end);
        if (kIndexBytes[static_cast<unsigned char>(c)] != kIndexOpen) {
            while (c >= 0 && kIndexBytes[static_cast<unsigned char>(c)] == kIndexPlain) c = text_.byte(++end);
            return true;
        }
        std::size_t depth = 0;
        for (;;) {
            // Plain bytes a run at a time, within what is read already.
            end = indexFindStop<'"', '{', '}', '[', ']'>(text_.data(), end, text_.have());
            c = text_.byte(end);
            if (c < 0) return false;
            switch (kIndexBytes[static_cast<unsigned char>(c)]) {
                case kIndexQuote:
                    if (!stringEnd(end)) return false;
                    continue;
                case kIndexOpen: ++depth; break;
                case kIndexClose:
                    if (--depth == 0) {
                        ++end;
                        return true;
                    }
                    break;
                default: break;
            }
            ++end;
        }
    }

    // From the opening quote at `end` to just after the closing one.
    bool stringEnd(std::size_t& end) {
        ++end;
        for (;;) {
            end = indexFindStop<'"', '\\'>(text_.data(), end, text_.have());
            const int c = text_.byte(end);
            if (c < 0) return false;
            ++end;
            if (c == '"') return true;
            if (c != '\\') continue;  // read on past what was read
            if (text_.byte(end) < 0) return false;  // the escaped byte
            ++end;
        }
    }

    IndexText text_;
    IndexHandOver& out_;
    bool formatOk_ = false;
    bool itemsArray_ = false;
};

// Readers of records beside the scan and the caller: three, however many processors there are.
// On a machine busy with other work the reading's share of the processors grows with its threads
// (an open of a large library took a quarter less time on two shared processors); on two idle
// ones the extra threads cost a few per cent. Beyond three the caller's own work on each item
// bounds the pace.
constexpr int kIndexRecordReaders = 3;

}  // namespace

bool readToneIndexFile(const QString& path, ToneIndexRecords& records) {
    QFile file(path);
    // A FIFO would hold the reader for good, a device would never end.
    if (!tavrixOpenForReading(file)) return false;
    const qint64 total = file.size();
    std::exception_ptr scanError;
    const auto scan = [&](IndexHandOver& out) {
        try {
            IndexScan scanner(file, out);
            const bool isIndex = scanner.run();
            out.finish(isIndex && !scanner.readFailed());
        } catch (...) {
            scanError = std::current_exception();
            out.abandon();
        }
    };
    // The scan and the readers of records get threads of their own; the items are taken here, by
    // the caller, which also reads what no reader has taken. Without threads all of it runs here.
    const int readers = kIndexRecordReaders;
    std::unique_ptr<IndexHandOver> threaded = std::make_unique<IndexHandOver>(records, total, readers);
    std::vector<std::thread> threads;
    try {
        threads.emplace_back(scan, std::ref(*threaded));
        for (int i = 0; i < readers; ++i) threads.emplace_back([&threaded] { threaded->readJobs(); });
    } catch (const std::system_error&) {
        if (threads.empty()) threaded.reset();
    }
    const auto joinAll = [&threads] {
        for (std::thread& t : threads) t.join();
    };
    bool isIndex = false;
    if (!threaded) {
        IndexHandOver direct(records, total, 0);
        scan(direct);
        if (scanError) std::rethrow_exception(scanError);
        isIndex = direct.deliverAll();
        if (isIndex) records.progress(total, total);
        return isIndex;
    }
    try {
        isIndex = threaded->deliverAll();
    } catch (...) {
        joinAll();
        throw;
    }
    threaded->stop();
    joinAll();
    if (scanError) std::rethrow_exception(scanError);
    // The whole file read: what follows the last record is read too.
    if (isIndex) records.progress(total, total);
    return isIndex;
}

}  // namespace tavrix
