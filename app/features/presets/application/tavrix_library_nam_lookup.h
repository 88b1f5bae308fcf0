#pragma once

#include "features/tone_library/infrastructure/tone_library_ir_source.h"

#include <QString>

#include <functional>
#include <optional>

namespace tavrix {

// The preset application's view of the tone library's model cache: a synchronous lookup that
// never loads anything. The app installs one over its tone library catalogue's cache (filled by
// the live rig's warm-up and every later model listing); tests may install a lookup of their own.
class TavrixLibraryNamLookup {
public:
    using Lookup = std::function<std::optional<LibraryNamEntry>(const QString& id)>;

    // None for an absent id, one that is not "lib:" and 64 lower-case hex digits, or an uncached one.
    static std::optional<LibraryNamEntry> cachedNam(const std::optional<QString>& id);
    static bool isToneLibraryId(const QString& id);
    // An empty lookup answers none.
    static void install(Lookup lookup);

private:
    static Lookup& lookup();
};

}  // namespace tavrix
