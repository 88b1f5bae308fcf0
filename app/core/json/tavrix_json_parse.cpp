/*
 * Turns the JSON library's parse events into a document while limiting its depth, and can pass one
 * top-level array's elements to a callback instead of keeping them. A stack of open containers
 * says where the next value belongs; a key event picks the slot that the following value fills.
 * Text in pieces goes through a small buffered reader and an input iterator, so both kinds of
 * input share one template and one builder.
 */
#include "core/json/tavrix_json_parse.h"

#include <cstddef>
#include <iterator>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavrix {

namespace {

using Json = nlohmann::ordered_json;

// Builds the document from the parser's events, which the library produces without recursion.
// The library's own ordered map looks a key up by walking the object; every open object here keeps
// an index of its keys instead.
class BoundedJsonBuilder : public nlohmann::json_sax<Json> {
public:
    // `divert` may be null, which turns diversion off; otherwise only the pointer is kept, so the
    // object must outlive the builder.
    BoundedJsonBuilder(int maxDepth, const TavrixJsonDivert* divert) : maxDepth_(maxDepth), divert_(divert) {}

    bool null() override { return put(nullptr); }
    bool boolean(bool v) override { return put(v); }
    bool number_integer(number_integer_t v) override { return put(v); }
    bool number_unsigned(number_unsigned_t v) override { return put(v); }
    bool number_float(number_float_t v, const string_t&) override { return put(v); }
    bool string(string_t& v) override { return put(std::move(v)); }
    bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    // The index holds positions, not pointers, because the member vector may move as it grows. For
    // {"a":1,"b":2,"a":3} it maps a to 0 and b to 1; the second "a" finds 0, so its value
    // overwrites the 1 and the result is {"a":3,"b":2}.
    bool key(string_t& k) override {
        auto& object = stack_.back().value->get_ref<Json::object_t&>();
        auto& items = static_cast<Json::object_t::Container&>(object);
        const auto [at, added] = stack_.back().keys.try_emplace(k, items.size());
        if (added) items.emplace_back(std::move(k), nullptr);
        slot_ = &items[at->second].second;
        // Stack size 1 means the top-level object, so the same key deeper down is ignored. The
        // stored key is compared because `k` may have been moved from.
        divertNext_ = divert_ && stack_.size() == 1 && items[at->second].first == divert_->key;
        if (divertNext_ && divert_->restart) divert_->restart();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        why_ = e.what();
        return false;
    }

    Json take() { return std::move(root_); }
    const std::string& why() const { return why_; }

private:
    // `value` points into the document. It stays valid because only the innermost container grows:
    // a parent gets its next item after this entry has been popped.
    struct Open {
        Json* value;
        std::unordered_map<std::string, std::size_t> keys;
        bool diverted = false;  // the array whose elements are handed over
    };

    // Stores a value as the root, as the next item of the open array, or in the slot chosen by the
    // last key, and returns where it now lives.
    Json* place(Json&& v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Json* top = stack_.back().value;
        if (top->is_array()) {
            auto& items = top->get_ref<Json::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        *slot_ = std::move(v);
        return slot_;
    }
    bool put(Json&& v) {
        // A scalar under the diverted key is no list, so it stays in the document as an ordinary
        // member.
        divertNext_ = false;
        place(std::move(v));
        handOver();
        return true;
    }
    bool open(Json&& container) {
        // Checked before the container is added: with a limit of 1, "[" opens at stack size 0 and
        // a second "[" is refused at size 1.
        if (static_cast<int>(stack_.size()) >= maxDepth_) {
            why_ = "nested deeper than " + std::to_string(maxDepth_);
            return false;
        }
        // Clearing the flag here keeps containers nested inside the value from being diverted as
        // well.
        const bool diverted = std::exchange(divertNext_, false) && container.is_array();
        // place runs before the push, so the new container is stored in its parent and not in
        // itself.
        stack_.push_back(Open{place(std::move(container)), {}, diverted});
        return true;
    }
    bool close() {
        // Popped first, so that handOver looks at the parent and sees the closed container as its
        // finished last element.
        stack_.pop_back();
        handOver();
        return true;
    }
    // A whole element of the diverted array leaves the document.
    void handOver() {
        if (stack_.empty() || !stack_.back().diverted) return;
        auto& items = stack_.back().value->get_ref<Json::array_t&>();
        // The last item is the one just completed, so the diverted array never holds more than
        // one. Without a `take` callback the element is dropped.
        Json element = std::move(items.back());
        items.pop_back();
        if (divert_->take) divert_->take(std::move(element));
    }

    int maxDepth_;
    const TavrixJsonDivert* divert_;
    bool divertNext_ = false;  // the next value is the one under the diverted key
    Json root_;
    std::vector<Open> stack_;
    Json* slot_ = nullptr;
    std::string why_;
};

// The pieces' bytes one after another, as the JSON library reads an iterator's.
class JsonPieceReader {
public:
    explicit JsonPieceReader(const TavrixJsonPieces& pieces) : pieces_(pieces), buffer_(std::size_t(1) << 16) {
        fill();
    }

    bool atEnd() const { return at_ == size_; }
    const char& current() const { return buffer_[at_]; }
    // Must not be called at the end. Refilling as soon as the buffer is used up keeps atEnd
    // correct without reading ahead on demand.
    void advance() {
        if (++at_ == size_) fill();
    }

private:
    void fill() {
        at_ = 0;
        size_ = pieces_(buffer_.data(), buffer_.size());
    }

    const TavrixJsonPieces& pieces_;
    std::vector<char> buffer_;
    std::size_t at_ = 0;
    std::size_t size_ = 0;
};

// Copies share one reader, so advancing one advances them all; this suits a single forward pass
// only.
class JsonPieceIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    JsonPieceIterator() = default;  // the end
    explicit JsonPieceIterator(JsonPieceReader* reader) : reader_(reader) {}

    reference operator*() const { return reader_->current(); }
    JsonPieceIterator& operator++() {
        reader_->advance();
        return *this;
    }
    // Compares only whether each side has ended, which is enough for testing against the end; two
    // unfinished iterators are equal wherever they stand.
    bool operator==(const JsonPieceIterator& other) const { return ended() == other.ended(); }

private:
    bool ended() const { return !reader_ || reader_->atEnd(); }

    JsonPieceReader* reader_ = nullptr;
};

template <typename Input>
std::optional<Json> parseJsonBounded(Input first, Input last, int maxDepth, std::string* why,
                                     const TavrixJsonDivert& divert) {
    BoundedJsonBuilder builder(maxDepth, divert.key.empty() ? nullptr : &divert);
    if (!Json::sax_parse(std::move(first), std::move(last), &builder)) {
        // The builder has a reason for a parse error or too deep a nesting; the fixed text covers
        // a failure that left none. Elements already handed to `take` are not called back.
        if (why) *why = builder.why().empty() ? std::string("not JSON") : builder.why();
        return std::nullopt;
    }
    return builder.take();
}

}  // namespace

std::optional<Json> tavrixParseJsonFile(std::string_view text, int maxDepth, std::string* why) {
    return tavrixParseJsonFile(text, maxDepth, why, TavrixJsonDivert{});
}

std::optional<Json> tavrixParseJsonFile(std::string_view text, int maxDepth, std::string* why,
                                        const TavrixJsonDivert& divert) {
    return parseJsonBounded(text.begin(), text.end(), maxDepth, why, divert);
}

std::optional<Json> tavrixParseJsonPieces(const TavrixJsonPieces& pieces, int maxDepth, std::string* why,
                                          const TavrixJsonDivert& divert) {
    // Lives here because the iterators hold only a pointer to it.
    JsonPieceReader reader(pieces);
    return parseJsonBounded(JsonPieceIterator(&reader), JsonPieceIterator(), maxDepth, why, divert);
}

}  // namespace tavrix
