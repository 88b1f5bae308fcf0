#pragma once

#include "features/presets/domain/tavrix_user_preset.h"

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

// Presets bound for MY PRESETS in one step, each held only as the compact JSON text the store
// writes: a restore of thousands holds their text once, not as objects beside it.
class TavrixUserPresetBatch {
public:
    // The entry's text as MY PRESETS holds it.
    static std::string compactText(const TavrixUserPreset& preset);

    void add(const TavrixUserPreset& preset);
    void clear();
    // Room for about `bytes` of texts in one piece, which goes back to the system whole once the
    // batch goes: a restore's thousands of texts in small pieces would stay with the process.
    void reserve(std::size_t bytes);

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    const QString& idAt(std::size_t i) const { return entries_[i].id; }
    std::string_view textAt(std::size_t i) const;

private:
    struct Entry {
        QString id;
        std::size_t block = 0;
        std::size_t offset = 0;
        std::size_t length = 0;
    };
    // Texts lie in blocks that never grow past what they were given: a single growing text would
    // be copied at each doubling, for a while twice over.
    std::vector<std::string> blocks_;
    std::vector<Entry> entries_;
};

}  // namespace tavrix
