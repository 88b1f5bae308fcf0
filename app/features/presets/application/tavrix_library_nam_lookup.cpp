/*
 * Filters a tone library id, then asks a stored function for its cached model entry.
 */
#include "features/presets/application/tavrix_library_nam_lookup.h"

namespace tavrix {

TavrixLibraryNamLookup::TavrixLibraryNamLookup(const std::shared_ptr<ToneLibraryIrSource>& library) {
    if (!library) return;
    lookup_ = [weak = std::weak_ptr<ToneLibraryIrSource>(library)](const QString& id) -> std::optional<LibraryNamEntry> {
        const auto source = weak.lock();
        return source ? source->cachedNam(id) : std::nullopt;
    };
}

bool TavrixLibraryNamLookup::isToneLibraryId(const QString& id) { return ToneLibraryIrSource::isLibraryId(id); }

std::optional<LibraryNamEntry> TavrixLibraryNamLookup::cachedNam(const std::optional<QString>& id) const {
    // Testing lookup_ matters because calling an empty std::function throws; both the default
    // constructor and a null library leave it empty.
    if (!id || !isToneLibraryId(*id) || !lookup_) return std::nullopt;
    return lookup_(*id);
}

}  // namespace tavrix
