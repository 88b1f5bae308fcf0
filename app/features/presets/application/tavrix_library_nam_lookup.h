#pragma once

#include "features/tone_library/infrastructure/tone_library_ir_source.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tavrix {

// The preset application's view of a tone library catalogue's model cache: a synchronous lookup
// that never loads anything. The pages make one over their container's catalogue (filled by the
// live rig's warm-up and every later model listing); tests may make one of their own.
class TavrixLibraryNamLookup {
public:
    using Lookup = std::function<std::optional<LibraryNamEntry>(const QString& id)>;

    // Finds none.
    TavrixLibraryNamLookup() = default;
    explicit TavrixLibraryNamLookup(Lookup lookup) : lookup_(std::move(lookup)) {}
    // Over the catalogue's cache, held weakly; none without a catalogue.
    explicit TavrixLibraryNamLookup(const std::shared_ptr<ToneLibraryIrSource>& library);

    // None for an absent id, one that is not "lib:" and 64 lower-case hex digits, or an uncached one.
    std::optional<LibraryNamEntry> cachedNam(const std::optional<QString>& id) const;
    static bool isToneLibraryId(const QString& id);

private:
    Lookup lookup_;
};

}  // namespace tavrix
