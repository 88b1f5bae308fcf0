#include "features/tone_pack/infrastructure/tavrix_pack_import_run.h"

#include "features/tone_library/domain/tone_library_errors.h"
#include "features/tone_pack/application/tavrix_pack_log.h"
#include "features/tone_pack/infrastructure/tavrix_pack_app_library.h"
#include "features/tone_pack/infrastructure/tavrix_pack_app_presets.h"
#include "features/tone_pack/infrastructure/tavrix_pack_archive.h"

#include <QDir>

namespace tavrix {

namespace {

void packRunReached(const TavrixPackImportRun& run, const std::string& step) {
    if (run.reached) run.reached(step);
}

}  // namespace

TavrixPackImportRecord tavrixRunPackImport(const TavrixPackArchive& archive, TavrixPackLibraryPort& library,
                                           TavrixPackImportPlan& plan, TavrixPackPresetPort& presets,
                                           const QByteArray& packBytes, const TavrixPackImportRun& run) {
    TavrixPackImportObserver observer;
    observer.intend = [&archive](const TavrixPackImportIntent& intent) { archive.writeIntent(intent); };
    observer.reached = run.reached;
    TavrixPackImportRecord record;
    try {
        record = tavrixApplyImport(library, plan, presets, run.workDir, observer);
    } catch (...) {
        // The apply took back what it added; the intent's rollback finds whatever that missed.
        QDir(run.workDir).removeRecursively();
        try {
            tavrixRecoverPackImports(archive, library, presets);
        } catch (const std::exception&) {
            // The intent stays for the next recovery; the apply's error is the one to tell.
        }
        throw;
    }
    QDir(run.workDir).removeRecursively();
    packRunReached(run, "pasta de trabalho apagada");
    try {
        run.remember(record, packBytes);
    } catch (...) {
        // Without a record "Sons importados" could never take this import back out.
        try {
            tavrixUndoImport(library, presets, record);
            presets.settle();
            archive.clearIntent();
        } catch (const std::exception&) {
        }
        throw;
    }
    packRunReached(run, "registro");
    try {
        archive.clearIntent();
    } catch (const std::exception& e) {
        // Recorded already: the next recovery sees the record and only drops the intent.
        tavrixPackLog(e.what());
    }
    packRunReached(run, "intencao apagada");
    return record;
}

void tavrixRecoverPackImports(const TavrixPackArchive& archive, TavrixPackLibraryPort& library,
                              TavrixPackPresetPort& presets) {
    if (archive.hasIntent()) {
        if (const auto intent = archive.readIntent()) {
            // Whatever a record lists stays, so an import that got recorded loses nothing here;
            // no clock decides which record is this import's.
            tavrixRollBackIntent(library, presets, *intent, archive.records());
            // The intent goes only once the presets it took back are gone from the disk too; a
            // kill in between must not bring them back without it.
            presets.settle();
        }
        archive.clearIntent();
    }
    archive.clearLeftovers();
}

void tavrixUndoPackImport(const TavrixPackArchive& archive, TavrixPackLibraryPort& library,
                          TavrixPackPresetPort& presets, const TavrixPackImportRecord& record) {
    tavrixRecoverPackImports(archive, library, presets);
    tavrixUndoImport(library, presets, record);
    // The record goes only once the presets are gone from the disk: without it an undo cut short
    // could not be done again.
    presets.settle();
    archive.forget(record);
}

void tavrixRecoverPackImportsAtStart(std::shared_ptr<PreferenceStore> preferences,
                                     std::shared_ptr<TavrixPresetVault> vault, const TavrixPackArchive& archive,
                                     ToneLibraryKeeper& keeper) {
    tavrixRecoverPackImportsAtStart(std::move(preferences), std::move(vault), archive,
                                    [&keeper] { return TavrixPackAppLibrary::open(keeper); });
}

void tavrixRecoverPackImportsAtStart(std::shared_ptr<PreferenceStore> preferences,
                                     std::shared_ptr<TavrixPresetVault> vault, const TavrixPackArchive& archive,
                                     const std::function<std::unique_ptr<TavrixPackAppLibrary>()>& openLibrary) {
    if (!archive.hasIntent() && !archive.hasLeftovers()) return;
    try {
        auto library = openLibrary();
        TavrixPackAppPresets presets(std::move(preferences), std::move(vault));
        tavrixRecoverPackImports(archive, *library, presets);
        library->close();
    } catch (const ToneLibraryBusyException&) {
        // Whoever holds the library may be importing; the next pack flow recovers.
    } catch (const std::exception& e) {
        tavrixPackLog(std::string("importação interrompida não recuperada: ") + e.what());
    }
}

}  // namespace tavrix
