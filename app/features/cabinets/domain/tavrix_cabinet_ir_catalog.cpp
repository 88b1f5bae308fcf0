/*
 * Holds the factory cabinets, and the older ids that map onto them, in two tables built on first
 * use and unchanged afterwards. A lookup goes from id to alias to catalogue entry and ends at the
 * first entry when nothing matches. Callers get references into these tables, which stay valid
 * until the program's statics are destroyed.
 */
#include "features/cabinets/domain/tavrix_cabinet_ir_catalog.h"

#include <algorithm>

namespace tavrix {

const std::vector<TavrixCabinetIr>& tavrixCabinetIrCatalog() {
    // The lambda runs once, on the first call; a second thread arriving meanwhile waits for it to
    // finish.
    static const std::vector<TavrixCabinetIr> catalog = [] {
        // Each row is id, name, group. The default_cabinet row must stay first, because
        // tavrixCabinetIrFind returns front() for a missing or unknown id.
        const char* rows[][3] = {
            {"default_cabinet", "TAVRIX DEFAULT", "TAVRIX"},
            {"tavrix_gb_57_a", "TAVRIX GB 57 A", "GREENBACK"},
            {"tavrix_gb_57_b", "TAVRIX GB 57 B", "GREENBACK"},
            {"tavrix_gb_57_c", "TAVRIX GB 57 C", "GREENBACK"},
            {"tavrix_gb_606", "TAVRIX GB 606", "GREENBACK"},
            {"tavrix_gb_57_low", "TAVRIX GB 57 LO", "GREENBACK"},
            {"tavrix_gb_606_low", "TAVRIX GB 606 L", "GREENBACK"},
            {"tavrix_v30_57_a", "TAVRIX V30 57 A", "V30"},
            {"tavrix_v30_57_b", "TAVRIX V30 57 B", "V30"},
            {"tavrix_v30_57_c", "TAVRIX V30 57 C", "V30"},
            {"tavrix_v30_dyn", "TAVRIX V30 DYN", "V30"},
            {"tavrix_v30_mix", "TAVRIX V30 MIX", "V30"},
            {"tavrix_mesa_bal", "TAVRIX MESA BAL", "MESA 2X12"},
            {"tavrix_mesa_deep", "TAVRIX MESA LOW", "MESA 2X12"},
            {"tavrix_mesa_tight", "TAVRIX MESA TGT", "MESA 2X12"},
        };
        std::vector<TavrixCabinetIr> out;
        for (const auto& row : rows) {
            out.push_back({QString::fromUtf8(row[0]), QString::fromUtf8(row[1]), QString::fromUtf8(row[2])});
        }
        return out;
    }();
    return catalog;
}

const std::vector<std::pair<QString, QString>>& tavrixCabinetIrAliases() {
    static const std::vector<std::pair<QString, QString>> aliases = [] {
        // The right-hand ids must exist in the catalogue: the lookup follows one alias only, so a
        // target that was itself an alias would end at the first entry.
        const char* rows[][2] = {
            {"tavrix_mesa_4x12_v30_u5", "tavrix_mesa_bal"},
            {"tavrix_rev_rv30_celestion_v30_mesa_rect", "tavrix_mesa_tight"},
            {"tavrix_marshall_jcm800_4x12_g12t75", "tavrix_gb_57_a"},
            {"tavrix_marshall_71_fullstack", "tavrix_gb_57_b"},
            {"tavrix_creamback_g12m65", "tavrix_gb_57_c"},
            {"tavrix_64_ac30_2x12_blue", "default_cabinet"},
            {"tavrix_fender_blue_4x10", "default_cabinet"},
            {"viredur_01_nacho_guacamole", "tavrix_gb_57_a"},
            {"viredur_02_pickle_punisher", "tavrix_gb_57_b"},
            {"viredur_03_wasabi_warrior", "tavrix_gb_57_c"},
            {"viredur_04_pesto_paladin", "tavrix_gb_606"},
            {"viredur_05_don_spinacio", "tavrix_gb_57_low"},
            {"viredur_06_kill_dill", "tavrix_gb_606_low"},
        };
        std::vector<std::pair<QString, QString>> out;
        for (const auto& row : rows) out.emplace_back(QString::fromUtf8(row[0]), QString::fromUtf8(row[1]));
        return out;
    }();
    return aliases;
}

const TavrixCabinetIr& tavrixCabinetIrFind(const std::optional<QString>& id) {
    const auto& catalog = tavrixCabinetIrCatalog();
    if (!id) return catalog.front();
    QString key = *id;
    const auto& aliases = tavrixCabinetIrAliases();
    const auto alias = std::find_if(aliases.begin(), aliases.end(), [&](const auto& a) { return a.first == key; });
    // For example, viredur_05_don_spinacio becomes tavrix_gb_57_low, whose entry is then found. An
    // id that is not an alias goes on unchanged.
    if (alias != aliases.end()) key = alias->second;
    const auto it = std::find_if(catalog.begin(), catalog.end(), [&](const TavrixCabinetIr& e) { return e.id == key; });
    return it != catalog.end() ? *it : catalog.front();
}

}  // namespace tavrix
