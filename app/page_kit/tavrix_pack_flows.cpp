/*
 * Runs the import, export, undo and listing of packs from the first dialog to the last message.
 * Dialogs, file choice and messages go through a set of replaceable functions, the seams, read
 * from the container. An import decodes the file, opens the library, plans, asks, writes, closes
 * the library and then offers an undo. An export keeps the library open while its dialog is shown,
 * since the pack is built from the dialog's save button. The dialogs run their own event loops, in
 * which the page may be hidden or destroyed, so the page is held in a QPointer and checked after
 * them.
 */
#include "page_kit/tavrix_pack_flows.h"

#include "core/files/atomic_file.h"
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/tone_library/domain/tone_library_errors.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "features/tone_library/infrastructure/tone_library_kept.h"
#include "features/tone_pack/application/tavrix_factory_levels.h"
#include "features/tone_pack/application/tavrix_pack_export.h"
#include "features/tone_pack/application/tavrix_pack_import.h"
#include "features/tone_pack/domain/tavrix_pack_codec.h"
#include "features/tone_pack/infrastructure/tavrix_pack_app_presets.h"
#include "features/tone_pack/infrastructure/tavrix_pack_archive.h"
#include "features/tone_pack/infrastructure/tavrix_pack_file.h"
#include "features/tone_pack/infrastructure/tavrix_pack_import_run.h"
#include "l10n/tavrix_count_text.h"
#include "page_kit/tavrix_pack_snack_bar.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

namespace tavrix {

namespace {

constexpr int kPackFlowSnackMs = 5000;

// The QPointer turns null when the page is destroyed. A hidden page counts as gone too, and the
// flows then stop without a message.
bool packFlowShown(const QPointer<QWidget>& page) { return page && page->isVisible(); }

void packFlowTell(ProviderContainer& container, const QPointer<QWidget>& page, const QString& text) {
    if (packFlowShown(page)) _snack(container, page, text);
}

QString packFlowError(const std::exception& error) { return QString::fromUtf8(error.what()); }

// What the page is told of an export that failed: a pack's own message as it is.
QString packFlowExportFailure(const std::exception& error) {
    // Looks at the real type, so one handler for std::exception can still show a pack's own
    // message without the prefix.
    if (const auto* pack = dynamic_cast<const TavrixPackException*>(&error)) {
        return QString::fromStdString(pack->message());
    }
    return QStringLiteral("Não foi possível exportar: ") + packFlowError(error);
}

// The library as every flow opens it: what a flow adds or takes back reaches the container's
// catalogue before the flow goes on, so the rig plays an imported pack's files at once.
std::unique_ptr<TavrixPackAppLibrary> packFlowOpen(ProviderContainer& container) {
    auto library = container.read(tavrixPackFlowSeamsProvider)->openLibrary();
    if (library) library->library().keepCatalogueCurrent(container.read(toneLibraryIrSourceProvider));
    return library;
}

// Closes the library on every way out of a flow.
struct PackFlowLibraryCloser {
    // A reference, so the closer also sees a library that is opened after it was made, as in
    // _undo(). It must be declared after the pointer, so that it runs while the pointer still
    // exists.
    std::unique_ptr<TavrixPackAppLibrary>& library;
    ~PackFlowLibraryCloser() {
        if (!library) return;
        // An exception leaving a destructor would end the program, so a failed close stops here.
        try {
            library->close();
        } catch (...) {
            // The lock goes with the library object.
        }
        library.reset();
    }
};

// Fills in the real dialogs and file access. The functions hold shared pointers to the archive and
// the keeper, which keeps both alive as long as the functions are.
TavrixPackFlowSeams packFlowDefaults(std::shared_ptr<const TavrixPackArchive> archive,
                                     std::shared_ptr<ToneLibraryKeeper> keeper) {
    TavrixPackFlowSeams s;
    s.openPackFile = [](QWidget* context) -> std::optional<QString> {
        const QString path = QFileDialog::getOpenFileName(context, QStringLiteral("Escolha o som da TAVRIX (.tavrix)"),
                                                          QString(), QStringLiteral("TAVRIX (*.tavrix)"));
        // Qt gives an empty path when the player cancels; it becomes "no value" here.
        if (path.isEmpty()) return std::nullopt;
        return path;
    };
    s.savePackFile = [](QWidget* context, const QString& suggested) -> std::optional<QString> {
        // The dialog adds the suffix itself, so the overwrite question names the file really written.
        QFileDialog dialog(context, QStringLiteral("Salvar som da TAVRIX"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilter(QStringLiteral("TAVRIX (*.tavrix)"));
        dialog.setDefaultSuffix(QStringLiteral("tavrix"));
        dialog.selectFile(suggested);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return dialog.selectedFiles().front();
    };
    s.snack = [](QWidget* context, const QString& text) { TavrixPackSnackBar::show(context, text, kPackFlowSnackMs); };
    // The page's library, not one beside it: an import while the page is open needs no second lock.
    s.openLibrary = [keeper] { return TavrixPackAppLibrary::open(*keeper); };
    // exec() returns when the dialog closes, and the answer is read while the dialog object still
    // exists.
    s.preview = [](QWidget* context, const TavrixPackImportPlan& plan) {
        TavrixImportPreview dialog(plan, context);
        dialog.exec();
        return dialog.choice();
    };
    s.result = [](QWidget* context, const TavrixPackImportPlan& plan) {
        TavrixImportResult dialog(plan, context);
        dialog.exec();
        return dialog.undoChosen();
    };
    s.exportDialog = [](QWidget* context, const QString& name, const std::vector<TavrixPackLibraryFile>& files,
                        const TavrixExportDialog::Save& save) {
        TavrixExportDialog dialog(name, files, context, save);
        dialog.exec();
    };
    s.workDir = [archive] { return archive->workDir(); };
    s.remember = [archive](const TavrixPackImportRecord& record, const QByteArray& bytes) {
        archive->remember(record, bytes);
    };
    return s;
}

}  // namespace

const Provider<TavrixPackFlowSeams> tavrixPackFlowSeamsProvider(
    "tavrixPackFlowSeamsProvider", ProviderLifetime::keepAlive,
    [](ProviderRef& ref) {
        return std::make_shared<TavrixPackFlowSeams>(
            packFlowDefaults(ref.watch(tavrixPackArchiveProvider), ref.read(toneLibraryKeeperProvider)));
    });

// An empty snack function means that messages are dropped.
void _snack(ProviderContainer& container, QWidget* context, const QString& text) {
    if (const auto snack = container.read(tavrixPackFlowSeamsProvider)->snack) snack(context, text);
}

QString _fileNameFor(const QString& title) {
    static const QRegularExpression forbidden(QStringLiteral("[\\\\/:*?\"<>|]"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QString name = title;
    name.replace(forbidden, QStringLiteral(" "));
    name.replace(spaces, QStringLiteral(" "));
    name = name.trimmed();
    if (name.isEmpty()) name = QStringLiteral("Som TAVRIX");
    return name + QStringLiteral(".tavrix");
}

// Makes 32 hex digits from 16 bytes of the system's random source. Each byte gives two digits,
// high half first: 175 is 10 and 15, so "af", and 5 keeps its zero as "05".
std::string _newPackId() {
    static const char* const kHex = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 16; ++i) {
        const auto value = QRandomGenerator::system()->bounded(256);
        id.push_back(kHex[value >> 4]);
        id.push_back(kHex[value & 15]);
    }
    return id;
}

// Reports a failure to the page itself and returns null, so a caller just stops. A library that is
// busy elsewhere gets its own message, since the player can do something about it.
std::unique_ptr<TavrixPackAppLibrary> _openLibrary(ProviderContainer& container, QWidget* context) {
    QPointer<QWidget> page(context);
    try {
        return packFlowOpen(container);
    } catch (const ToneLibraryBusyException&) {
        packFlowTell(container, page, QStringLiteral("Feche a Biblioteca de Timbres e tente de novo."));
    } catch (const std::exception& e) {
        packFlowTell(container, page, QStringLiteral("Não foi possível abrir a Biblioteca de Timbres: ") + packFlowError(e));
    }
    return nullptr;
}

// Opens a library of its own, so the import flow closes the one it used before it calls this. It
// shows no message: any standard exception, from opening to undoing, becomes false and the caller
// tells the player.
bool _undo(ProviderContainer& container, const TavrixPackImportRecord& record) {
    std::unique_ptr<TavrixPackAppLibrary> library;
    PackFlowLibraryCloser closer{library};
    try {
        library = packFlowOpen(container);
        TavrixPackAppPresets presets(container.read(preferenceStoreProvider),
                                     container.read(tavrixPresetVaultProvider));
        tavrixUndoPackImport(*container.read(tavrixPackArchiveProvider), *library, presets, record);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Returns true once the import has been written, also when the player undoes it straight
// afterwards. Cancelling, an unreadable file, a page that is gone and a failed import give false.
bool tavrixImportPackFlow(ProviderContainer& container, QWidget* context, std::optional<QString> path,
                          std::function<void()> onChanged) {
    const auto seams = container.read(tavrixPackFlowSeamsProvider);
    const auto archive = container.read(tavrixPackArchiveProvider);
    QPointer<QWidget> page(context);
    // A path handed in skips the file dialog.
    if (!path) path = seams->openPackFile(context);
    if (!path || path->isEmpty()) return false;
    if (!packFlowShown(page)) return false;

    QByteArray bytes;
    TavrixPackContent content;
    // The file is read and decoded before the library is opened, so a broken pack ends here
    // without touching the library or the presets.
    try {
        bytes = tavrixReadPackFile(*path);
        content = tavrixPackDecode(bytes);
    } catch (const TavrixPackException& e) {
        packFlowTell(container, page, QString::fromStdString(e.message()));
        return false;
    } catch (const TavrixPackFormatError& e) {
        packFlowTell(container, page, QString::fromStdString(e.message()));
        return false;
    } catch (const std::exception& e) {
        packFlowTell(container, page, QStringLiteral("Não foi possível ler o arquivo: ") + packFlowError(e));
        return false;
    }
    if (!packFlowShown(page)) return false;

    std::unique_ptr<TavrixPackAppLibrary> library = _openLibrary(container, context);
    if (!library) return false;
    // Declared outside the block below, because the result dialog and the undo need both after the
    // library has been closed.
    TavrixPackImportPlan plan;
    TavrixPackImportRecord record;
    {
        // The closer belongs to this block: at its end, or at any return inside it, the library is
        // closed. The undo further down can then open it again.
        PackFlowLibraryCloser closer{library};
        try {
            TavrixPackAppPresets presets(container.read(preferenceStoreProvider),
                                         container.read(tavrixPresetVaultProvider));
            // An import cut short earlier is settled before this one writes its own intent.
            tavrixRecoverPackImports(*archive, *library, presets);
            // Read after the recovery, which works on these same presets, so the plan is made
            // against what it left behind.
            std::vector<QString> names;
            for (const auto& preset : presets.loadAll()) names.push_back(preset.name);
            const auto levels = TavrixFactoryLevels::current();
            plan = tavrixPlanImport(content, names, levels.lookup(), *library, levels.maxLevelDb());
            if (!packFlowShown(page)) return false;

            // The player sees the plan before this import writes anything; cancelling here returns
            // with the pack not imported.
            const auto choice = seams->preview(context, plan);
            if (choice == TavrixImportPreviewChoice::cancel) return false;
            // Takes the planned correction back out of each preset. A planned level of 2 dB with
            // an amount of 5 dB returns to -3 dB. The result is held between -40 and 36, so -38
            // less 4 stops at -40.
            if (choice == TavrixImportPreviewChoice::importOriginalLevel) {
                for (auto& item : plan.items) {
                    auto& level = item.values.presetLevelMatchingDb;
                    level = std::clamp(level - item.level.amountDb, -40.0, 36.0);
                }
            }
            // Last check before the writing starts: a page that closed during the preview means no
            // import.
            if (!packFlowShown(page)) return false;

            record = tavrixRunPackImport(*archive, *library, plan, presets, bytes,
                                         {seams->workDir(), seams->remember, {}});
        } catch (const TavrixPackException& e) {
            packFlowTell(container, page, QString::fromStdString(e.message()));
            return false;
        } catch (const std::exception& e) {
            packFlowTell(container, page, QStringLiteral("Não foi possível importar: ") + packFlowError(e));
            return false;
        }
    }

    if (packFlowShown(page) && seams->result(context, plan)) {
        // onChanged runs here alone, after an undo that worked. An import that stands is reported
        // by the return value, so the caller must act on that as well.
        const bool undone = _undo(container, record);
        if (undone && onChanged) onChanged();
        packFlowTell(container, page, undone ? QStringLiteral("Importação desfeita. Nada mudou nos seus presets.")
                                  : QStringLiteral("Não foi possível desfazer agora."));
    }
    return true;
}

// Asks where to save and writes the pack there. No value means that the player cancelled; a failed
// write throws, so the two cannot be confused. On success the text for the player comes back.
std::optional<QString> tavrixDeliverPack(ProviderContainer& container, QWidget* context, const QByteArray& bytes,
                                         const QString& suggestedName) {
    auto path = container.read(tavrixPackFlowSeamsProvider)->savePackFile(context, suggestedName);
    if (!path || path->isEmpty()) return std::nullopt;
    // Covers a save function that does not add the suffix itself. Case is ignored: "som.TAVRIX"
    // stays, "som" becomes "som.tavrix" and "som.zip" becomes "som.zip.tavrix".
    if (!path->toLower().endsWith(QStringLiteral(".tavrix"))) *path += QStringLiteral(".tavrix");
    QString error;
    if (!writeFileAtomically(*path, bytes, &error)) throw std::runtime_error(error.toStdString());
    return QStringLiteral("Salvo em ") + *path;
}

// The save function below uses this function's locals by reference, so the export dialog must have
// finished with it before this returns; the default dialog does, as it runs modally.
void tavrixExportPresetFlow(ProviderContainer& container, QWidget* context, const TavrixUserPreset& preset) {
    const auto seams = container.read(tavrixPackFlowSeamsProvider);
    QPointer<QWidget> page(context);
    std::unique_ptr<TavrixPackAppLibrary> library = _openLibrary(container, context);
    if (!library) return;
    PackFlowLibraryCloser closer{library};
    // What the page is told once the dialog has closed.
    std::optional<QString> told;
    // Runs from the dialog's button, inside its event loop: nothing may be thrown out of it.
    const auto save = [&](QWidget* dialog, const TavrixExportChoice& choice) {
        try {
            // True closes the dialog. With the page gone there is nobody left to tell, so nothing
            // is exported.
            if (!packFlowShown(page)) return true;
            const auto levels = TavrixFactoryLevels::current();
            // Each press of the button builds the pack again under a new id, with the names and
            // licences as they stand then.
            const auto result = tavrixExportPack(choice.sender.toStdString(), levels.lookup(), *library, _newPackId(),
                                                 {preset}, choice.rights, choice.title.toStdString());
            if (!packFlowShown(page)) return true;
            const auto delivered = tavrixDeliverPack(container, dialog, result.bytes, _fileNameFor(choice.title));
            // The player cancelled the file dialog: false keeps the export dialog open with its
            // fields filled in.
            if (!delivered) return false;
            QString text = *delivered;
            // Adds how many files went by name alone, so the player knows that the receiver needs
            // them already.
            if (!result.referenceOnly.empty()) {
                text += QLatin1Char(' ') + tavrixCountText(static_cast<long long>(result.referenceOnly.size()),
                                                           QStringLiteral("arquivo foi só como referência"),
                                                           QStringLiteral("arquivos foram só como referência")) +
                        QStringLiteral(" (sem direito de enviar).");
            }
            told = text;
        } catch (const std::exception& e) {
            // A failure is kept as text and the dialog still closes, because the message is shown
            // on the page behind it.
            told = packFlowExportFailure(e);
        }
        return true;
    };
    try {
        std::vector<TavrixPackLibraryFile> files;
        for (const auto& sha : tavrixPresetResourceShas(preset)) {
            // A file that the library does not find gets no row, so no licence is asked for it.
            if (auto file = library->find(sha)) files.push_back(std::move(*file));
        }
        if (!packFlowShown(page)) return;
        seams->exportDialog(context, preset.name, files, save);
    } catch (const std::exception& e) {
        told = packFlowExportFailure(e);
    }
    // Empty when the player cancelled, and then nothing is said.
    if (told) packFlowTell(container, page, *told);
}

// The archive is asked anew each time the dialog builds its list. The result says whether at least
// one import was undone, so the caller knows that its presets may have changed.
bool tavrixShowImportedPacks(ProviderContainer& container, QWidget* context) {
    const auto archive = container.read(tavrixPackArchiveProvider);
    TavrixImportedPacksDialog dialog([archive] { return archive->records(); },
                                     [&container](const TavrixPackImportRecord& record) { return _undo(container, record); },
                                     context);
    dialog.exec();
    return dialog.undone();
}

}  // namespace tavrix
