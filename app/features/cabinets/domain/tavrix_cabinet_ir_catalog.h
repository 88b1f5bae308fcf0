#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace tavrix {

// One factory cabinet impulse response; its id is also the stem of the asset and of the
// unpacked file.
struct TavrixCabinetIr {
    QString id;
    QString name;   // at most 15 characters
    QString group;  // family: the cabinet picker's section title

    QString fileName() const { return id + QStringLiteral(".wav"); }
    QString assetPath() const { return QStringLiteral("assets/cabinet_irs/") + id + QStringLiteral(".wav"); }
};

// The 15 entries in unpacking order; the first is the default.
const std::vector<TavrixCabinetIr>& tavrixCabinetIrCatalog();
// Earlier cabinet ids and the catalogue ids they now play (earlier id, catalogue id).
const std::vector<std::pair<QString, QString>>& tavrixCabinetIrAliases();
// The entry for an id, aliases resolved; the first entry for anything else. Never fails.
const TavrixCabinetIr& tavrixCabinetIrFind(const std::optional<QString>& id);

}  // namespace tavrix
