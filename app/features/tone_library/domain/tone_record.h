#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

class ToneRecordDoc;

// One value of a ToneRecordDoc. It answers the questions the lenient readers of tone_json.h ask
// of a parsed JSON value, with the same answers: the same kinds of number (a JSON integer is
// unsigned when it has no sign), and for a key given twice in an object the value given last.
class ToneRecordNode {
public:
    enum class Type : std::uint8_t { null, boolean, integer, unsignedInteger, real, string, object, array };

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ToneRecordNode;
        using difference_type = std::ptrdiff_t;
        using pointer = const ToneRecordNode*;
        using reference = const ToneRecordNode&;

        const_iterator() = default;
        const_iterator(const ToneRecordDoc* doc, std::uint32_t at) : doc_(doc), at_(at) {}
        reference operator*() const;
        pointer operator->() const { return &**this; }
        const_iterator& operator++();
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }
        bool operator!=(const const_iterator& other) const { return at_ != other.at_; }

    private:
        const ToneRecordDoc* doc_ = nullptr;
        std::uint32_t at_ = 0;
    };

    bool is_null() const { return type_ == Type::null; }
    bool is_boolean() const { return type_ == Type::boolean; }
    bool is_number() const { return type_ == Type::integer || type_ == Type::unsignedInteger || type_ == Type::real; }
    bool is_number_integer() const { return type_ == Type::integer || type_ == Type::unsignedInteger; }
    bool is_number_unsigned() const { return type_ == Type::unsignedInteger; }
    bool is_number_float() const { return type_ == Type::real; }
    bool is_string() const { return type_ == Type::string; }
    bool is_object() const { return type_ == Type::object; }
    bool is_array() const { return type_ == Type::array; }

    // The value as the JSON library converts it: a number to any number type, a text, a flag.
    template <class T>
    T get() const;

    std::string_view text() const;
    // The value under `key` in an object, the one given last; none for a missing key or a value
    // that is not an object.
    const ToneRecordNode* member(std::string_view key) const;
    // The elements of an array (or the values of an object), in order.
    const_iterator begin() const;
    const_iterator end() const { return {doc_, kNone}; }

private:
    friend class ToneRecordDoc;
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    const ToneRecordDoc* doc_ = nullptr;
    Type type_ = Type::null;
    bool flag_ = false;
    std::uint32_t keyAt_ = 0, keyLength_ = 0;
    std::uint32_t textAt_ = 0, textLength_ = 0;
    std::uint32_t first_ = kNone, next_ = kNone, last_ = kNone;
    union {
        std::int64_t integer;
        std::uint64_t unsignedInteger;
        double real;
    } number_{};
};

// A JSON document kept flat for reading: its values in one array and its texts in one buffer,
// both kept from one document to the next, so reading thousands of small documents (the items of
// a library's index) allocates nothing once the first few are read. Filled from a parser's
// events, in their order; read once the root is closed.
class ToneRecordDoc {
public:
    ToneRecordDoc();
    ToneRecordDoc(const ToneRecordDoc&) = delete;
    ToneRecordDoc& operator=(const ToneRecordDoc&) = delete;

    // Forgets the document, keeping the room it took.
    void clear();
    bool empty() const { return nodes_.empty(); }
    // The first value, once the document is complete.
    const ToneRecordNode& root() const { return nodes_.front(); }

    void beginObject() { open(ToneRecordNode::Type::object); }
    void beginArray() { open(ToneRecordNode::Type::array); }
    // Closes the innermost object or array; answers whether that completed the document.
    bool end();
    void key(std::string_view name);
    void null();
    void boolean(bool value);
    void integer(std::int64_t value);
    void unsignedInteger(std::uint64_t value);
    void real(double value);
    void string(std::string_view value);

private:
    friend class ToneRecordNode;

    ToneRecordNode& add(ToneRecordNode::Type type);
    void open(ToneRecordNode::Type type);
    std::uint32_t keep(std::string_view text);

    std::vector<ToneRecordNode> nodes_;
    std::string texts_;
    std::vector<std::uint32_t> open_;  // the objects and arrays being filled, innermost last
    std::uint32_t keyAt_ = 0, keyLength_ = 0;
};

inline ToneRecordNode::const_iterator ToneRecordNode::begin() const {
    return (type_ == Type::object || type_ == Type::array) ? const_iterator{doc_, first_} : end();
}

inline const ToneRecordNode& ToneRecordNode::const_iterator::operator*() const { return doc_->nodes_[at_]; }

inline ToneRecordNode::const_iterator& ToneRecordNode::const_iterator::operator++() {
    at_ = doc_->nodes_[at_].next_;
    return *this;
}

inline std::string_view ToneRecordNode::text() const { return {doc_->texts_.data() + textAt_, textLength_}; }

template <>
inline std::string ToneRecordNode::get<std::string>() const {
    return std::string(text());
}

template <>
inline bool ToneRecordNode::get<bool>() const {
    return flag_;
}

template <>
inline double ToneRecordNode::get<double>() const {
    switch (type_) {
        case Type::integer: return static_cast<double>(number_.integer);
        case Type::unsignedInteger: return static_cast<double>(number_.unsignedInteger);
        case Type::real: return number_.real;
        default: return 0.0;
    }
}

template <>
inline std::int64_t ToneRecordNode::get<std::int64_t>() const {
    switch (type_) {
        case Type::integer: return number_.integer;
        case Type::unsignedInteger: return static_cast<std::int64_t>(number_.unsignedInteger);
        case Type::real: return static_cast<std::int64_t>(number_.real);
        default: return 0;
    }
}

template <>
inline std::uint64_t ToneRecordNode::get<std::uint64_t>() const {
    switch (type_) {
        case Type::integer: return static_cast<std::uint64_t>(number_.integer);
        case Type::unsignedInteger: return number_.unsignedInteger;
        case Type::real: return static_cast<std::uint64_t>(number_.real);
        default: return 0;
    }
}

}  // namespace tavrix
