// tavrix_fretdeck: start-up steps inside the event loop, then the root view; on quit, the
// outside programs are stopped and the queued writes finished.
#include "composition/tavrix_app.h"
#include "composition/app_backup_command.h"
#include "composition/app_quit_signals.h"
#include "composition/app_router_provider.h"
#include "composition/app_shutdown.h"
#include "composition/app_start_claim.h"
#include "composition/app_startup.h"
#include "core/files/app_running_lock.h"
#include "core/platform/shell_incoming_pack.h"
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "design_system/tavrix_accessible_actions.h"
#include "design_system/tavrix_theme.h"
#include "design_system/tavrix_toolkit_dialogs.h"
#include "features/presets/application/tavrix_seed_presets.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/live_deck/presentation/live_deck_screen.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>
#include <QStringList>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

void setAppIdentity() {
    QCoreApplication::setOrganizationName(QStringLiteral("TAVRIX"));
    QCoreApplication::setApplicationName(QStringLiteral("TAVRIX Fretdeck"));
}

// Why this start ends without a window: on standard error, and in a message box where there is a
// screen to show it on.
void endThisStart(const QString& line, const QString& message) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        QMessageBox::warning(nullptr, QStringLiteral("TAVRIX"), message);
}

}  // namespace

int main(int argc, char** argv) {
    // `--backup-now` / `--restore-backup`: for scripts and support, without a window or a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(QString::fromLocal8Bit(argv[i]));
    if (const auto flag = tavrix::tavrixBackupCommandFlag(arguments)) {
        QCoreApplication core(argc, argv);
        std::setlocale(LC_NUMERIC, "C");
        setAppIdentity();
        tavrix::ProviderContainer container;
        const int code = tavrix::tavrixRunBackupCommand(
            container, *flag, [](const QString& line) { std::fprintf(stdout, "%s\n", line.toUtf8().constData()); },
            [](const QString& line) { std::fprintf(stderr, "%s\n", line.toUtf8().constData()); });
        // A write that stopped must not hold the process: the destructors would join its thread.
        if (tavrix::writesStillPending(container)) {
            std::fflush(nullptr);
            std::_Exit(code);
        }
        return code;
    }

    QApplication app(argc, argv);
    // Before any widget (and the app's own readings, which take precedence): a screen reader's
    // actions then do what a tap does.
    tavrix::installTavrixAccessibleActions();
    // Qt applies the user's locale; a decimal comma there would reach every C number conversion.
    std::setlocale(LC_NUMERIC, "C");
    setAppIdentity();
    // Until the language setting is read, the toolkit speaks English (United States).
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    tavrix::TavrixTheme::dark().apply(app);

    // `tavrix_fretdeck <file>.tavrix`: a running app takes the pack over and this start ends
    // without a window; otherwise the pack waits for this app's incoming pack gate.
    std::unique_ptr<tavrix::TavrixIncomingPackSender> packSender;
#ifndef Q_OS_WIN
    const auto incomingPack = tavrix::tavrixIncomingPackArgument(QCoreApplication::arguments());
    if (incomingPack) {
        packSender = std::make_unique<tavrix::TavrixIncomingPackSender>(*incomingPack);
        if (packSender->acknowledged(3000)) return 0;
    } else {
        // A ".tavrix" argument that names no pack file (a FIFO, a folder, nothing) is refused as a
        // bad pack is, without being opened; a running app keeps its window and this start ends.
        const auto refused = tavrix::tavrixRefusedPackArguments(QCoreApplication::arguments());
        for (const auto& pack : refused)
            std::fprintf(stderr, "TAVRIX PACK: recusado %s: %s\n", pack.path.toUtf8().constData(),
                         pack.why.toUtf8().constData());
        if (!refused.empty() && tavrix::tavrixIncomingPackServerAnswers()) return 1;
    }
#endif
    // One app over the data folder: a second one would read the same preference file and replace
    // what the first writes. Held for the whole run, taken before anything there is read.
    tavrix::ExclusiveFileLock appLock;
    std::string appLockWhy;
    switch (tavrix::tavrixClaimAppStart(appLock, packSender.get(), tavrix::tavrixAppInstanceLockPath(),
                                        tavrix::kTavrixBusyAppHandOverMs, &appLockWhy)) {
        case tavrix::TavrixAppStart::open: break;
        case tavrix::TavrixAppStart::packHandedOver: return 0;
        case tavrix::TavrixAppStart::busy:
            endThisStart(QStringLiteral("TAVRIX PACK: o TAVRIX já está aberto e ocupado; ele não confirmou o "
                                        "recebimento de %1")
                             .arg(packSender->path()),
                         QStringLiteral("O TAVRIX já está aberto, mas está ocupado e não confirmou o recebimento "
                                        "do pacote. Abra o pacote de novo em instantes."));
            return 1;
        case tavrix::TavrixAppStart::alreadyOpen:
            endThisStart(
                QStringLiteral("TAVRIX: o TAVRIX já está aberto com estes dados; nenhuma outra janela foi aberta"),
                QStringLiteral("O TAVRIX já está aberto."));
            return 1;
        case tavrix::TavrixAppStart::unavailable: {
            // Without the lock another app may run over the same data: this start would replace
            // what that one writes.
            const QString where = tavrix::tavrixAppInstanceLockPath();
            const QString why = QString::fromStdString(appLockWhy);
            endThisStart(QStringLiteral("TAVRIX: a trava de app único não foi obtida (%1: %2)").arg(where, why),
                         QStringLiteral("O TAVRIX não foi aberto: não foi possível obter a trava da pasta de "
                                        "dados (%1: %2). Verifique se a pasta pode ser gravada e abra o TAVRIX "
                                        "de novo.")
                             .arg(where, why));
            return 1;
        }
    }
    packSender.reset();
#ifndef Q_OS_WIN
    tavrix::TavrixIncomingPackServer packServer;
    packServer.listen();
    if (incomingPack) tavrix::tavrixOfferIncomingPack(*incomingPack);
#endif
    // Held for the whole run: `--backup-now` and `--restore-backup` refuse while it is.
    tavrix::ExclusiveFileLock runningLock;
    std::string lockWhy;
    if (!tavrix::tavrixHoldAppRunningLock(runningLock, tavrix::tavrixAppRunningLockPath(), &lockWhy))
        std::fprintf(stderr, "TAVRIX: a trava de app aberto nao foi obtida (%s: %s)\n",
                     qPrintable(tavrix::tavrixAppRunningLockPath()), lockWhy.c_str());

    tavrix::ProviderContainer container;
    // The Live page keeps the built-in reference presets in MY PRESETS; pages that tests open
    // keep their own services.
    container.overrideWith(tavrix::liveDeckServicesProvider, [&container](tavrix::ProviderRef&) {
        tavrix::LiveDeckServices live;
        live.seedChain = [&container](std::shared_ptr<tavrix::TavrixEngineBridge>) {
            tavrix::tavrixRunSeedPresetChain(container.read(tavrix::preferenceStoreProvider),
                                             container.read(tavrix::tavrixPresetVaultProvider));
        };
        return std::make_shared<const tavrix::LiveDeckServices>(std::move(live));
    });
    tavrix::provideTavrixAppRouter(container);
    std::unique_ptr<tavrix::TavrixApp> window;
    // From here on a quit finishes the pending writes; a signal to end takes that path too.
    tavrix::tavrixQuitOnTerminationSignals();
    bool quitting = false;
    tavrix::StartupSequence startup;
    tavrix::addAppStartupSteps(startup, container);
    startup.run([&] {
        // A start that ends once the app was told to quit (its steps answer while the quit
        // finishes the writes) opens no window.
        if (quitting) return;
        tavrix::tavrixFollowAppLanguageInToolkit(container);
        window = std::make_unique<tavrix::TavrixApp>(container);
        window->resize(1100, 760);
        window->show();
    });

    const int code = app.exec();
    quitting = true;
    window.reset();
    tavrix::stopOutsidePrograms(container);
    // Saves made just before quitting are still queued: finish them while they progress.
    if (!tavrix::finishPendingWrites(container)) {
        // A write that hangs must not hold the process: leave without the destructors that would
        // join its thread. Each write replaces its file atomically, so none is left half-written.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
