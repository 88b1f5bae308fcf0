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

// Items in order, each held by a shared pointer: a copy of the list shares every item, so a
// change that makes a new list of 40,000 items copies 40,000 pointers rather than the items.
class ToneItemRefs {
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

    std::size_t size() const { return refs_.size(); }
    bool empty() const { return refs_.empty(); }
    const ToneLibraryItem& operator[](std::size_t i) const { return *refs_[i]; }
    const ToneItemRef& ref(std::size_t i) const { return refs_[i]; }
    const_iterator begin() const { return const_iterator(refs_.begin()); }
    const_iterator end() const { return const_iterator(refs_.end()); }

    void reserve(std::size_t count) { refs_.reserve(count); }
    void push_back(ToneItemRef item) { refs_.push_back(std::move(item)); }
    void set(std::size_t i, ToneItemRef item) { refs_[i] = std::move(item); }
    void erase(std::size_t i) { refs_.erase(refs_.begin() + static_cast<std::ptrdiff_t>(i)); }

    // A copy of every item, for code that wants a list of its own.
    operator std::vector<ToneLibraryItem>() const {
        std::vector<ToneLibraryItem> out;
        out.reserve(refs_.size());
        for (const ToneItemRef& item : refs_) out.push_back(*item);
        return out;
    }

private:
    std::vector<ToneItemRef> refs_;
};

// Items read in order, held as values or as shared items: what reads a list without keeping it
// (the search index, the index text, counts) takes either.
class ToneItemsView {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ToneLibraryItem;
        using difference_type = std::ptrdiff_t;
        using pointer = const ToneLibraryItem*;
        using reference = const ToneLibraryItem&;

        const_iterator() = default;
        const_iterator(const ToneItemsView* view, std::size_t at) : view_(view), at_(at) {}
        reference operator*() const { return (*view_)[at_]; }
        pointer operator->() const { return &(*view_)[at_]; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) { return const_iterator(view_, at_++); }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }
        bool operator!=(const const_iterator& other) const { return at_ != other.at_; }

    private:
        const ToneItemsView* view_ = nullptr;
        std::size_t at_ = 0;
    };

    ToneItemsView(const std::vector<ToneLibraryItem>& items) : values_(&items) {}
    ToneItemsView(const ToneItemRefs& items) : refs_(&items) {}

    std::size_t size() const { return values_ ? values_->size() : refs_->size(); }
    bool empty() const { return size() == 0; }
    const ToneLibraryItem& operator[](std::size_t i) const { return values_ ? (*values_)[i] : (*refs_)[i]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    // The shared items, when the view is of shared items.
    const ToneItemRefs* refs() const { return refs_; }

private:
    const std::vector<ToneLibraryItem>* values_ = nullptr;
    const ToneItemRefs* refs_ = nullptr;
};

}  // namespace tavrix
