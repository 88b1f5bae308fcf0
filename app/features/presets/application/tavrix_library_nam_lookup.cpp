#include "features/presets/application/tavrix_library_nam_lookup.h"

namespace tavrix {

TavrixLibraryNamLookup::Lookup& TavrixLibraryNamLookup::lookup() {
    static Lookup installed;
    return installed;
}

bool TavrixLibraryNamLookup::isToneLibraryId(const QString& id) { return ToneLibraryIrSource::isLibraryId(id); }

std::optional<LibraryNamEntry> TavrixLibraryNamLookup::cachedNam(const std::optional<QString>& id) {
    if (!id || !isToneLibraryId(*id)) return std::nullopt;
    if (!lookup()) return std::nullopt;
    return lookup()(*id);
}

void TavrixLibraryNamLookup::install(Lookup fn) { lookup() = std::move(fn); }

}  // namespace tavrix
