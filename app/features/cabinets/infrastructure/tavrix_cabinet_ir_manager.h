#pragma once

#include "features/cabinets/domain/tavrix_cabinet_ir_catalog.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_loads.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tavrix {

class PreferenceStore;
class ProviderContainer;
class TavrixEngineBridge;
class ToneLibraryIrSource;

// Loads cabinet impulse responses into the engine: the 15 factory files, unpacked from the app's
// resources into "<app-support>/cabinet_irs", and the tone library's converted ones. Holds no state
// of its own: the stored choice lives in the preference store, the last loaded id in the app's
// cabinet loads.
//
// File work of every manager of the app runs on the serial queue of the app's cabinet loads and
// each answer comes back to the UI thread in the order it was asked for, so the engine receives
// loads in request order (an older card's cabinet never lands after a newer one). Engine calls
// stay on the UI thread. An answer is dropped when its `context` object is gone by then (the app
// object when none is given).
class TavrixCabinetIrManager {
public:
    static inline const QString kSelectedKey = QStringLiteral("tavrix_selected_cabinet_ir_id");
    static inline const QString kDefaultId = QStringLiteral("default_cabinet");
    static inline const QString kLibraryName = QStringLiteral("MINHA BIBLIOTECA");

    struct Options {
        std::shared_ptr<PreferenceStore> preferences;  // the app's store (preferenceStoreProvider)
        std::function<QString()> appSupport;           // AppFolders::appSupport when none
        // The tone library's catalogue (toneLibraryIrSourceProvider); without one no library id resolves.
        std::shared_ptr<ToneLibraryIrSource> library = {};
        // The app's cabinet loads (tavrixCabinetIrLoadsProvider); a manager without them has its
        // own, which its copies share.
        std::shared_ptr<TavrixCabinetIrLoads> loads = {};
    };

    using Answer = std::function<void(bool)>;
    using Failure = std::function<void(std::optional<QString> error)>;
    using PathAnswer = std::function<void(std::optional<QString> path)>;

    explicit TavrixCabinetIrManager(Options options);

    // [UI thread] Loads the cabinet of `id` (see the class comment); true when the engine took the
    // requested cabinet. A library id whose file is gone plays the default cabinet and answers
    // false without touching the stored choice. `persist` stores the id actually loaded.
    void selectIr(std::shared_ptr<TavrixEngineBridge> bridge, std::optional<QString> id, bool persist, Answer done,
                  QObject* context = nullptr) const;
    // [UI thread] The stored choice, read afresh.
    QString selectedId() const;
    // [UI thread] selectIr of the stored choice without storing it again.
    void loadPersistedSelection(std::shared_ptr<TavrixEngineBridge> bridge, Answer done,
                                QObject* context = nullptr) const;
    // [UI thread] Rebuilds the target folder with exactly the 15 factory files. Refuses (an error,
    // nothing deleted) when the app-support folder is empty or relative; never follows a link
    // found in the folder. A single file that fails to unpack is left missing.
    void extractAll(Failure done, QObject* context = nullptr) const;
    // [UI thread] The file behind an id (a factory file is unpacked anew); none on failure.
    void pathForId(const std::optional<QString>& id, PathAnswer done, QObject* context = nullptr) const;
    // [UI thread] Whether the stored choice's file is there; unpacks nothing.
    void isSelectedIrFileReady(Answer done, QObject* context = nullptr) const;

    // The folder the factory files go to; none when the app-support folder is unusable.
    std::optional<QString> targetDir() const;

    // [UI thread] A library id's cached name, or "MINHA BIBLIOTECA" when none is cached; any other
    // id the factory catalogue's name.
    QString displayNameFor(const std::optional<QString>& id) const;
    // [UI thread] The same, but a library id missing from the cache lists the library's impulse
    // responses once before it falls back to "MINHA BIBLIOTECA".
    void displayNameForAsync(const std::optional<QString>& id, std::function<void(QString)> done) const;
    // The tone library's catalogue the library ids resolve through; none when not given.
    const std::shared_ptr<ToneLibraryIrSource>& library() const { return options_.library; }

    // Id of the cabinet that the last successful selectIr of these loads took; none before the first.
    std::optional<QString> loadedIrId() const { return options_.loads->loadedId(); }
    // [UI thread, tests and benchmarks] Waits for the queued file work of these loads (of
    // `container`'s) and delivers its answers.
    void waitForIdle() const { options_.loads->waitForIdle(); }
    static void waitForIdle(ProviderContainer& container);

private:
    std::shared_ptr<PreferenceStore> preferences() const;
    // Queue side: creates the folder when needed; none when the base is unusable or creation fails.
    std::optional<QString> ensureTargetDir() const;
    // Queue side: unpacks one entry through "<id>.wav.tmp" and a rename; none on any failure.
    std::optional<QString> extractAsset(const TavrixCabinetIr& entry) const;
    void persistSelection(const QString& id) const;
    // Queue side: the library's converted file of `id`; none without a library.
    std::optional<QString> libraryPathFor(const QString& id) const;
    Options options_;
};

// The Live Deck's cabinet for a preset being applied: the preset's own, else the stored choice;
// never stored, answer ignored.
class TavrixPresetValues;
void tavrixApplyPresetCabinetIr(const TavrixCabinetIrManager& manager, std::shared_ptr<TavrixEngineBridge> bridge,
                                const TavrixPresetValues& preset, QObject* context = nullptr);

}  // namespace tavrix
