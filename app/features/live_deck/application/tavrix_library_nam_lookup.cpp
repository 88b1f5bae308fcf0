/*
 * Checks an id's form before passing it to one process-wide function that `install` replaces, so a
 * malformed id never reaches that function.
 */
#include "features/live_deck/application/tavrix_library_nam_lookup.h"

namespace tavrix {

TavrixLibraryNamLookup::Lookup& TavrixLibraryNamLookup::lookup() {
    static Lookup installed;
    return installed;
}

bool TavrixLibraryNamLookup::isToneLibraryId(const QString& id) {
    // 68 is the 4 characters of "lib:" plus 64 digits, hence the loop's start at 4; upper-case A
    // to F fails.
    if (id.size() != 68 || !id.startsWith(QLatin1String("lib:"))) return false;
    for (qsizetype i = 4; i < id.size(); ++i) {
        const QChar c = id.at(i);
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

std::optional<LibraryNamEntry> TavrixLibraryNamLookup::cachedNam(const std::optional<QString>& id) {
    if (!id || !isToneLibraryId(*id) || !lookup()) return std::nullopt;
    return lookup()(*id);
}

void TavrixLibraryNamLookup::install(Lookup fn) { lookup() = std::move(fn); }

}  // namespace tavrix
