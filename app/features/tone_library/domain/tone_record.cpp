/*
 * Fills a flat JSON document from parser events and finds object members in it. Containers still
 * open form a stack, and each new value is linked to the innermost one through first_, last_ and
 * next_. Links and texts are indexes and offsets, not pointers, because both buffers may move
 * while they grow.
 */
#include "features/tone_library/domain/tone_record.h"

namespace tavrix {

const ToneRecordNode* ToneRecordNode::member(std::string_view key) const {
    if (type_ != Type::object) return nullptr;
    // A key given twice keeps the value given last, as a parsed document does.
    const ToneRecordNode* found = nullptr;
    for (std::uint32_t at = first_; at != kNone;) {
        const ToneRecordNode& node = doc_->nodes_[at];
        if (node.keyLength_ == key.size() && std::string_view(doc_->texts_.data() + node.keyAt_, node.keyLength_) == key)
            found = &node;
        at = node.next_;
    }
    return found;
}

ToneRecordDoc::ToneRecordDoc() {
    nodes_.reserve(256);
    texts_.reserve(8192);
}

void ToneRecordDoc::clear() {
    nodes_.clear();
    texts_.clear();
    // Drops containers left open by a document that was abandoned midway; otherwise the next root
    // would be linked under a stale index.
    open_.clear();
    keyAt_ = keyLength_ = 0;
}

std::uint32_t ToneRecordDoc::keep(std::string_view text) {
    const auto at = static_cast<std::uint32_t>(texts_.size());
    texts_.append(text);
    return at;
}

// The returned reference holds only until the next add, which may move the nodes. For the same
// reason the parent is looked up after emplace_back.
ToneRecordNode& ToneRecordDoc::add(ToneRecordNode::Type type) {
    const auto at = static_cast<std::uint32_t>(nodes_.size());
    ToneRecordNode& node = nodes_.emplace_back();
    node.doc_ = this;
    node.type_ = type;
    if (!open_.empty()) {
        ToneRecordNode& parent = nodes_[open_.back()];
        // Array elements keep a key length of 0, so a key from an earlier object does not stick to
        // them.
        if (parent.type_ == ToneRecordNode::Type::object) {
            node.keyAt_ = keyAt_;
            node.keyLength_ = keyLength_;
        }
        if (parent.first_ == ToneRecordNode::kNone) {
            parent.first_ = at;
        } else {
            nodes_[parent.last_].next_ = at;
        }
        parent.last_ = at;
    }
    return node;
}

void ToneRecordDoc::open(ToneRecordNode::Type type) {
    add(type);
    open_.push_back(static_cast<std::uint32_t>(nodes_.size() - 1));
}

// With nothing open it changes nothing and still answers true.
bool ToneRecordDoc::end() {
    if (!open_.empty()) open_.pop_back();
    return open_.empty();
}

void ToneRecordDoc::key(std::string_view name) {
    keyLength_ = static_cast<std::uint32_t>(name.size());
    keyAt_ = keep(name);
}

void ToneRecordDoc::null() { add(ToneRecordNode::Type::null); }

void ToneRecordDoc::boolean(bool value) { add(ToneRecordNode::Type::boolean).flag_ = value; }

void ToneRecordDoc::integer(std::int64_t value) { add(ToneRecordNode::Type::integer).number_.integer = value; }

void ToneRecordDoc::unsignedInteger(std::uint64_t value) {
    add(ToneRecordNode::Type::unsignedInteger).number_.unsignedInteger = value;
}

void ToneRecordDoc::real(double value) { add(ToneRecordNode::Type::real).number_.real = value; }

void ToneRecordDoc::string(std::string_view value) {
    const auto at = keep(value);
    ToneRecordNode& node = add(ToneRecordNode::Type::string);
    node.textAt_ = at;
    node.textLength_ = static_cast<std::uint32_t>(value.size());
}

}  // namespace tavrix
