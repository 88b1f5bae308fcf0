#pragma once

#include "features/presets/domain/tavrix_user_preset.h"
#include "features/tone_pack/application/tavrix_pack_ports.h"
#include "features/tone_pack/domain/tavrix_level_rule.h"
#include "features/tone_pack/domain/tavrix_pack_manifest.h"

#include <QByteArray>

#include <map>
#include <string>
#include <vector>

namespace tavrix {

struct TavrixPackExportResult {
    QByteArray bytes;
    std::vector<TavrixPackResource> referenceOnly;  // named by SHA-256 only, in manifest order
};

// The SHA-256 of the library files a preset uses: its amp model, its values' cabinet and its own
// cabinet choice, in this order, each once.
std::vector<std::string> tavrixPresetResourceShas(const TavrixUserPreset& preset);

// Builds a pack of the presets; a library file travels inside only when its rights allow it.
// Throws TavrixPackException ("Escolha pelo menos um preset.", a changed stored file, a file too
// large for a pack); a read error of a stored file passes through. Writes nothing. [UI thread]
TavrixPackExportResult tavrixExportPack(const std::string& creatorName, const TavrixFactoryLevelLookup& lookup,
                                        TavrixPackLibraryPort& library, const std::string& packId,
                                        const std::vector<TavrixUserPreset>& presets,
                                        const std::map<std::string, TavrixPackRights>& rights, const std::string& title);

}  // namespace tavrix
