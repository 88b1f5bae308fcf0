#pragma once

#include "features/tone_library/domain/tone_library_item.h"

#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace tavrix {

// One library item that no one changes any more, shared by every list that holds it.
using ToneItemRef = std::shared_ptr<const ToneLibraryItem>;

// Library items in order, each held by a shared pointer: a copy of the list, or a list picked
// from it, shares every item, so a change that makes a new list of 40,000 items copies 40,000
// pointers rather than the items, and a list a page shows stays valid, and unchanged, while the
// library moves on.
class ToneItems {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = ToneLibraryItem;
        using difference_type = std::ptrdiff_t;
        using pointer = const ToneLibraryItem*;
        using reference = const ToneLibraryItem&;

        const_iterator() = default;
        explicit const_iterator(std::vector<ToneItemRef>::const_iterator at) : at_(at) {}
        reference operator*() const { return **at_; }
        pointer operator->() const { return at_->get(); }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) { return const_iterator(at_++); }
        const_iterator& operator--() {
            --at_;
            return *this;
        }
        const_iterator& operator+=(difference_type n) {
            at_ += n;
            return *this;
        }
        const_iterator operator+(difference_type n) const { return const_iterator(at_ + n); }
        difference_type operator-(const const_iterator& other) const { return at_ - other.at_; }
        reference operator[](difference_type n) const { return *at_[n]; }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }
        bool operator!=(const const_iterator& other) const { return at_ != other.at_; }

    private:
        std::vector<ToneItemRef>::const_iterator at_;
    };

    ToneItems() = default;
    // Each item moved into a shared one of its own.
    explicit ToneItems(std::vector<ToneLibraryItem> items) {
        refs_.reserve(items.size());
        for (ToneLibraryItem& item : items) refs_.push_back(std::make_shared<const ToneLibraryItem>(std::move(item)));
    }

    std::size_t size() const { return refs_.size(); }
    bool empty() const { return refs_.empty(); }
    const ToneLibraryItem& operator[](std::size_t i) const { return *refs_[i]; }
    const ToneLibraryItem& front() const { return *refs_.front(); }
    const ToneItemRef& ref(std::size_t i) const { return refs_[i]; }
    const_iterator begin() const { return const_iterator(refs_.begin()); }
    const_iterator end() const { return const_iterator(refs_.end()); }

    // The items at `positions`, in that order, shared with this list.
    ToneItems picked(const std::vector<std::size_t>& positions) const {
        ToneItems out;
        out.refs_.reserve(positions.size());
        for (const std::size_t at : positions) out.refs_.push_back(refs_[at]);
        return out;
    }

    void reserve(std::size_t count) { refs_.reserve(count); }
    void push_back(ToneItemRef item) { refs_.push_back(std::move(item)); }
    void set(std::size_t i, ToneItemRef item) { refs_[i] = std::move(item); }
    void erase(std::size_t i) { refs_.erase(refs_.begin() + static_cast<std::ptrdiff_t>(i)); }

private:
    std::vector<ToneItemRef> refs_;
};

}  // namespace tavrix
