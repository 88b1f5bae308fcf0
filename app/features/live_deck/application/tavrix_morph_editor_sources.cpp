#include "features/live_deck/application/tavrix_morph_editor_sources.h"

namespace tavrix {

TavrixMorphEditorSources TavrixMorphEditorSources::standIn() {
    TavrixMorphEditorSources s;
    s.guitarModels = {TavrixGuitarModel{0, QStringLiteral("SUA GUITARRA (original)"), {}}};
    s.builtInCabinetIds = {
        QStringLiteral("default_cabinet"), QStringLiteral("tavrix_gb_57_a"),   QStringLiteral("tavrix_gb_57_b"),
        QStringLiteral("tavrix_gb_57_c"),  QStringLiteral("tavrix_gb_606"),    QStringLiteral("tavrix_gb_57_low"),
        QStringLiteral("tavrix_gb_606_low"), QStringLiteral("tavrix_v30_57_a"), QStringLiteral("tavrix_v30_57_b"),
        QStringLiteral("tavrix_v30_57_c"), QStringLiteral("tavrix_v30_dyn"),   QStringLiteral("tavrix_v30_mix"),
        QStringLiteral("tavrix_mesa_bal"), QStringLiteral("tavrix_mesa_deep"), QStringLiteral("tavrix_mesa_tight"),
    };
    s.cabinetDisplayName = [](const QString& id) { return id.toUpper(); };
    s.ensureToneLibraryRoot = [] {};
    s.usableIrIds = [](IrIdsDelivered delivered) { delivered({}); };
    return s;
}

}  // namespace tavrix
