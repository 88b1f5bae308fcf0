#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace tavrix {

// One usable tone-library amp model, as the preset application needs it.
struct LibraryNamEntry {
    QString id;
    QString displayName;
    QString modelPath;
    bool includesCabinet = false;
};

// The preset application's view of the tone library's model cache: a synchronous lookup that
// never loads anything. Until the tone library installs its cache every lookup answers none.
class TavrixLibraryNamLookup {
public:
    using Lookup = std::function<std::optional<LibraryNamEntry>(const QString& id)>;

    // None for an absent id, one that is not "lib:" and 64 lower-case hex digits, or an uncached one.
    static std::optional<LibraryNamEntry> cachedNam(const std::optional<QString>& id);
    static bool isToneLibraryId(const QString& id);
    static void install(Lookup lookup);

private:
    static Lookup& lookup();
};

}  // namespace tavrix
