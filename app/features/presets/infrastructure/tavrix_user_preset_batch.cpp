/*
 * Packs preset texts end to end into blocks, where an entry's block, offset and length find each
 * one again. The views handed out point into those blocks, so they end with clear() or with the
 * batch.
 */
#include "features/presets/infrastructure/tavrix_user_preset_batch.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tavrix {

namespace {

constexpr std::size_t kBatchBlock = std::size_t(1) << 20;

}  // namespace

std::string TavrixUserPresetBatch::compactText(const TavrixUserPreset& preset) {
    // Invalid UTF-8 becomes the replacement character here; the library's default handler would
    // throw.
    return preset.toJson().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void TavrixUserPresetBatch::add(const TavrixUserPreset& preset) {
    const std::string text = compactText(preset);
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < text.size()) {
        blocks_.emplace_back();
        // With texts of 300,000 bytes, three fit in a block and the fourth opens another; a 3 MiB
        // text gets a block of its own size.
        blocks_.back().reserve(std::max(kBatchBlock, text.size()));
    }
    std::string& block = blocks_.back();
    // Recorded before the append, while the block's size is still this text's offset.
    entries_.push_back(Entry{preset.id, blocks_.size() - 1, block.size(), text.size()});
    block.append(text);
}

void TavrixUserPresetBatch::reserve(std::size_t bytes) {
    if (!blocks_.empty() && blocks_.back().capacity() - blocks_.back().size() >= bytes) return;
    blocks_.emplace_back();
    blocks_.back().reserve(bytes);
}

void TavrixUserPresetBatch::clear() {
    blocks_.clear();
    entries_.clear();
}

std::string_view TavrixUserPresetBatch::textAt(std::size_t i) const {
    const Entry& entry = entries_[i];
    return std::string_view(blocks_[entry.block]).substr(entry.offset, entry.length);
}

}  // namespace tavrix
