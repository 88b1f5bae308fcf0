#include "features/stage_desk/infrastructure/tavrix_stage_desk_store.h"

#include "engine/tavrix_engine_bridge.h"

#include <algorithm>

namespace tavrix {

TavrixStageDeskStore::TavrixStageDeskStore(SavedLookup lookup) : lookup_(std::move(lookup)) {}

void TavrixStageDeskStore::applySavedAfterStart(TavrixEngineBridge& bridge) const {
    const auto device = bridge.stageInfo();
    if (!device) return;
    const auto saved = lookup_ ? lookup_(*device) : std::nullopt;
    if (!saved || !saved->enabled) return;
    const int channels = device->outputChannels;
    const bool fits = std::all_of(saved->outputs.begin(), saved->outputs.end(), [channels](const auto& o) {
        return o.firstChannel + o.channelCount - 1 < channels;
    });
    const QString quoted = QStringLiteral("\"") + device->outputName + QStringLiteral("\"");
    if (!fits) {
        TavrixEngineBridge::logNote(QStringLiteral("STAGE_DESK salvo para ") + quoted + QStringLiteral(" nao cabe em ") +
                                        QString::number(channels) + QStringLiteral(" saidas: mantido desligado"),
                                    bridge.library());
        return;
    }
    bridge.setStageConfig(saved->block);
    QString note = QStringLiteral("STAGE_DESK aplicado de ") + quoted + QStringLiteral(" (") +
                   QString::number(saved->outputs.size()) + QStringLiteral(" saidas");
    if (saved->warnings > 0) note += QStringLiteral(", avisos: ") + QString::number(saved->warnings);
    note += QStringLiteral(")");
    TavrixEngineBridge::logNote(note, bridge.library());
}

}  // namespace tavrix
