/*
 * Checks audio devices, engine state, cabinet file, setlist and backup time, and gathers the
 * results in a report worded in the user's language. The device and engine checks run straight
 * through; the cabinet and setlist checks answer through callbacks, chained one after the other. A
 * shared run object carries the unfinished report and copies of the inputs along that chain. Items
 * are added in label order, 0 to 7, and the last step hands the report to the caller. An exception
 * from the bridge or a failed setlist read gives an error message instead of a report.
 */
#include "features/profile/application/tavrix_checkup_service.h"

#include "engine/tavrix_engine_bridge.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/settings/infrastructure/tavrix_audio_device_manager.h"
#include "features/songs/infrastructure/song_library_repositories.h"
#include "l10n/tavrix_strings.h"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace tavrix {

QString tavrixCheckupStatusText(TavrixCheckupStatus status) {
    switch (status) {
    case TavrixCheckupStatus::ok:
        return QStringLiteral("TavrixCheckupStatus.ok");
    case TavrixCheckupStatus::warning:
        return QStringLiteral("TavrixCheckupStatus.warning");
    case TavrixCheckupStatus::error:
        break;
    }
    // The error status ends here, and so would a value outside the enum, which therefore reads as
    // an error.
    return QStringLiteral("TavrixCheckupStatus.error");
}

TavrixCheckupStatus TavrixCheckupReport::overall() const {
    TavrixCheckupStatus worst = TavrixCheckupStatus::ok;
    // std::max compares the enum by declaration order, ok 0, warning 1, error 2: items with ok,
    // error, warning give error. Reordering the enum would change this result.
    for (const auto& item : items) worst = std::max(worst, item.status);
    return worst;
}

const TavrixCheckupItem* TavrixCheckupReport::find(const QString& label) const {
    for (const auto& item : items) {
        // The first match wins. The pointer leads into items, so it holds only while the report
        // lives and its list is not changed.
        if (item.label == label) return &item;
    }
    return nullptr;
}

// The table is picked by the locale's numeric value, so its rows, Portuguese, English, French,
// Spanish, must stay in step with the order of TavrixLocale. Within a row the eight labels come
// first, and their positions are the numbers that run() and finish() pass to add(). It is built
// once, on the first call, and the returned reference stays good until the program ends.
const TavrixCheckupTexts& tavrixCheckupTexts(TavrixLocale locale) {
    static const std::array<TavrixCheckupTexts, 4> texts = {{
        {{QStringLiteral("Interface de áudio conectada"), QStringLiteral("Entrada de áudio disponível"),
          QStringLiteral("Saída de áudio disponível"), QStringLiteral("Motor de áudio pronto"),
          QStringLiteral("Configuração de áudio"), QStringLiteral("IR de cabinet disponível"),
          QStringLiteral("Setlist completa"), QStringLiteral("Estado do backup")},
         QStringLiteral("Interface de áudio não encontrada."),
         QStringLiteral("Não verificável nesta versão"),
         QStringLiteral("CHECK-UP"),
         QStringLiteral("SISTEMA PRONTO"),
         QStringLiteral("ATENÇÃO"),
         QStringLiteral("PROBLEMA"),
         QStringLiteral("Resolver"),
         QStringLiteral("O áudio está parado. Para ligá-lo de novo, toque PLAY no Studio ou abra o LIVE.")},
        {{QStringLiteral("Audio interface connected"), QStringLiteral("Audio input available"),
          QStringLiteral("Audio output available"), QStringLiteral("Audio engine ready"),
          QStringLiteral("Audio configuration"), QStringLiteral("Cabinet IR available"),
          QStringLiteral("Setlist complete"), QStringLiteral("Backup status")},
         QStringLiteral("Audio interface not found."),
         QStringLiteral("Not checkable in this version"),
         QStringLiteral("CHECK-UP"),
         QStringLiteral("SYSTEM READY"),
         QStringLiteral("ATTENTION"),
         QStringLiteral("PROBLEM"),
         QStringLiteral("Resolve"),
         QStringLiteral("The audio is stopped. To start it again, tap PLAY in Studio or open LIVE.")},
        {{QStringLiteral("Interface audio connectée"), QStringLiteral("Entrée audio disponible"),
          QStringLiteral("Sortie audio disponible"), QStringLiteral("Moteur audio prêt"),
          QStringLiteral("Configuration audio"), QStringLiteral("IR de baffle disponible"),
          QStringLiteral("Setlist complète"), QStringLiteral("État de la sauvegarde")},
         QStringLiteral("Interface audio introuvable."),
         QStringLiteral("Non vérifiable dans cette version"),
         QStringLiteral("VÉRIFICATION"),
         QStringLiteral("SYSTÈME PRÊT"),
         QStringLiteral("ATTENTION"),
         QStringLiteral("PROBLÈME"),
         QStringLiteral("Résoudre"),
         QStringLiteral("L'audio est arrêté. Pour le relancer, touchez PLAY dans Studio ou ouvrez LIVE.")},
        {{QStringLiteral("Interfaz de audio conectada"), QStringLiteral("Entrada de audio disponible"),
          QStringLiteral("Salida de audio disponible"), QStringLiteral("Motor de audio listo"),
          QStringLiteral("Configuración de audio"), QStringLiteral("IR de gabinete disponible"),
          QStringLiteral("Setlist completa"), QStringLiteral("Estado de la copia de seguridad")},
         QStringLiteral("Interfaz de audio no encontrada."),
         QStringLiteral("No verificable en esta versión"),
         QStringLiteral("VERIFICACIÓN"),
         QStringLiteral("SISTEMA LISTO"),
         QStringLiteral("ATENCIÓN"),
         QStringLiteral("PROBLEMA"),
         QStringLiteral("Resolver"),
         QStringLiteral("El audio está detenido. Para iniciarlo de nuevo, toca PLAY en Studio o abre LIVE.")},
    }};
    const auto index = static_cast<std::size_t>(locale);
    // A locale beyond the table falls back to the first row: index 4 becomes 0. A negative value
    // turns into a huge std::size_t and ends there too.
    return texts[index < texts.size() ? index : 0];
}

std::optional<TavrixRunningDevices> TavrixCheckupService::runningDevices(TavrixEngineBridge& bridge) {
    if (!bridge.isPrepared()) return std::nullopt;
    const std::optional<TavrixStageInfo> info = bridge.stageInfo();
    if (!info) return std::nullopt;
    return TavrixRunningDevices{info->inputName, info->outputName};
}

// Preparation is asked about first, because a missing sheet means stopped only for a prepared
// engine. In the report both other states give a warning, but only stopped comes with the text on
// how to start the audio again.
TavrixAudioState TavrixCheckupService::audioState(TavrixEngineBridge& bridge) {
    if (!bridge.isPrepared()) return TavrixAudioState::notPrepared;
    return bridge.stageInfo() ? TavrixAudioState::running : TavrixAudioState::stopped;
}

TavrixRunningDevices TavrixCheckupService::defaultDevices(TavrixEngineBridge& bridge,
                                                          const std::vector<TavrixAudioDevice>& captures,
                                                          const std::vector<TavrixAudioDevice>& renders) {
    if (!bridge.isPrepared()) return {};
    // A running stream takes precedence over the lists, even if one of its names is empty; the
    // listed default is then not tried for that side.
    if (std::optional<TavrixRunningDevices> running = runningDevices(bridge)) return std::move(*running);
    auto listedDefault = [](const std::vector<TavrixAudioDevice>& list) {
        // The first device marked as default counts. With none marked the name is empty, which
        // checkInterface takes as no device on that side.
        const auto found = std::find_if(list.begin(), list.end(), [](const TavrixAudioDevice& d) { return d.isDefault; });
        return found == list.end() ? QString() : found->name;
    };
    return {listedDefault(captures), listedDefault(renders)};
}

TavrixInterfaceCheckResult TavrixCheckupService::checkInterface(TavrixEngineBridge& bridge,
                                                                const TavrixAudioDeviceManager& devices) {
    const QString sentinel = bridge.windowsDefaultDeviceSentinel();
    const auto captures = bridge.listCaptureDevices();
    const auto renders = bridge.listRenderDevices();
    const QString captureId = devices.selectedCaptureId();
    const QString renderId = devices.selectedRenderId();
    auto found = [&sentinel](const QString& id, const std::vector<TavrixAudioDevice>& list) {
        // The sentinel passes even against an empty list, since it stands for no particular entry.
        if (id == sentinel) return true;
        return std::any_of(list.begin(), list.end(), [&id](const TavrixAudioDevice& d) { return d.id == id; });
    };
    TavrixInterfaceCheckResult result{found(captureId, captures), found(renderId, renders)};
    // The defaults are asked for only if a side has nothing saved and was not found above. The
    // emptiness test is repeated per side below, so a default never stands in for a saved device
    // that is gone. Example: no capture id saved, a render id that is no longer listed, and both
    // defaults present give capture found and render missing.
    if ((!result.captureFound && captureId.isEmpty()) || (!result.renderFound && renderId.isEmpty())) {
        const TavrixRunningDevices used = defaultDevices(bridge, captures, renders);
        if (captureId.isEmpty() && !used.capture.isEmpty()) result.captureFound = true;
        if (renderId.isEmpty() && !used.render.isEmpty()) result.renderFound = true;
    }
    return result;
}

namespace {

// State of one check-up, shared by its callbacks and alive until the last of them is released. It
// holds its own copies because the arguments of run() may be gone when a callback comes.
struct CheckupRun {
    TavrixCheckupReport report;
    const TavrixCheckupTexts* texts = nullptr;
    std::optional<qint64> activeShowId;
    std::optional<QDateTime> lastBackupAt;
    std::shared_ptr<SetlistRepository> setlistsCopy;
    TavrixCheckupService::Done done;
    QPointer<QObject> context;
    bool hasContext = false;

    // QPointer turns null when its object is destroyed, but it is also null if no context was
    // given. hasContext tells the two apart, so a run without a context is not cancelled.
    bool cancelled() const { return hasContext && !context; }
    void add(int index, TavrixCheckupStatus status, bool resolvable = false, std::optional<QString> detail = {}) {
        // The index picks the label only; the item's place in the report comes from the order of
        // the calls. Valid indexes are 0 to 7, and they are not checked here.
        report.items.push_back({texts->labels[static_cast<std::size_t>(index)], status, std::move(detail), resolvable});
    }
    // Adds the last two items and delivers the report. The report is moved out, so this may be
    // called only once per run.
    void finish(bool setlistFilled) {
        add(6, setlistFilled ? TavrixCheckupStatus::ok : TavrixCheckupStatus::warning);
        add(7, lastBackupAt ? TavrixCheckupStatus::ok : TavrixCheckupStatus::warning);
        report.notes = {texts->note};
        done(std::move(report), QString());
    }
};

}  // namespace

void TavrixCheckupService::run(std::optional<qint64> activeShowId, const TavrixAudioDeviceManager& devices,
                               const TavrixCabinetIrManager& cabinet, std::shared_ptr<TavrixEngineBridge> bridge,
                               std::optional<QDateTime> lastBackupAt, const SetlistRepository& setlists,
                               const TavrixStrings& strings, Done done, QObject* context) const {
    auto run = std::make_shared<CheckupRun>();
    run->texts = &tavrixCheckupTexts(strings.locale());
    run->activeShowId = activeShowId;
    run->lastBackupAt = std::move(lastBackupAt);
    // The caller's repository is a reference that need not outlive this call, while the setlist is
    // read from a later callback.
    run->setlistsCopy = std::make_shared<SetlistRepository>(setlists);
    run->done = std::move(done);
    run->context = context;
    run->hasContext = context != nullptr;

    TavrixInterfaceCheckResult found;
    TavrixAudioState audio = TavrixAudioState::notPrepared;
    try {
        // Caught just below, so a missing bridge takes the same path as one that throws: the
        // caller gets the message and no report, before run() returns.
        if (!bridge) throw std::runtime_error("no engine bridge");
        found = checkInterface(*bridge, devices);
        audio = audioState(*bridge);
    } catch (const std::exception& e) {
        run->done(std::nullopt, QString::fromUtf8(e.what()));
        return;
    }
    using S = TavrixCheckupStatus;
    const bool both = found.captureFound && found.renderFound;
    // The first item sums up both sides, and the next two name the side at fault. With the input
    // found and the output missing, items 0 and 2 are errors that offer the settings page and item
    // 1 is ok.
    run->add(0, both ? S::ok : S::error, !both,
             both ? std::nullopt : std::optional<QString>(run->texts->interfaceMissing));
    run->add(1, found.captureFound ? S::ok : S::error, !found.captureFound);
    run->add(2, found.renderFound ? S::ok : S::error, !found.renderFound);
    // Prepared with its audio stopped (the Studio's PAUSE) the engine is not ready to play either:
    // the line says so and how to start it again.
    run->add(3, audio == TavrixAudioState::running ? S::ok : S::warning, false,
             audio == TavrixAudioState::stopped ? std::optional<QString>(run->texts->audioStopped) : std::nullopt);
    run->add(4, S::ok);
    // Items 0 to 4 are already in the report here, so its order holds whether the answer comes at
    // once or later. The bridge is not used after this point.
    cabinet.isSelectedIrFileReady(
        [run](bool ready) {
            // Tested again in each callback, because the context can go between the two answers. A
            // cancelled run ends without calling done.
            if (run->cancelled()) return;
            run->add(5, ready ? TavrixCheckupStatus::ok : TavrixCheckupStatus::warning);
            // With no active show there is no setlist to read; the setlist item becomes a warning
            // and the report is still delivered.
            if (!run->activeShowId) {
                run->finish(false);
                return;
            }
            run->setlistsCopy->itemsForShow(*run->activeShowId, [run](SongResult<std::vector<SetlistItem>> items) {
                if (run->cancelled()) return;
                // A failed read is not the same as an empty setlist: it drops the items gathered
                // so far and reports the error, while an empty setlist is only a warning.
                if (!items.ok()) {
                    run->done(std::nullopt, items.errorMessage());
                    return;
                }
                run->finish(!items.value().empty());
            });
        },
        context);
}

}  // namespace tavrix
