/*
 * Sets up a player's stored state under one folder and builds a small pack to import into it.
 * PackRecHome opens the preferences, vault, library and archive over that folder, so a second one
 * opened on a copy made by packRecCopyTree sees what was on disk at that moment. packRecSeed puts
 * in the player's own preset and file, and the id it returns goes into packRecContent, whose third
 * preset refers to that file. packRecRun ties an import to the archive and passes on a callback
 * through which a test can follow its steps.
 */
#pragma once

// A player's profile in a folder, opened as the app opens it, and the pack the recovery tests
// import into it and cut short.

#include "core/prefs/preference_store.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/tone_pack/application/tavrix_pack_import.h"
#include "features/tone_pack/infrastructure/tavrix_pack_app_library.h"
#include "features/tone_pack/infrastructure/tavrix_pack_app_presets.h"
#include "features/tone_pack/infrastructure/tavrix_pack_archive.h"
#include "features/tone_pack/infrastructure/tavrix_pack_import_run.h"
#include "support/tone_extension_collaborators.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

// Lower-case hex, 64 characters. It serves both as the key of a resource in the pack and, behind
// "lib:", as a preset's reference to it, so the spelling must match in both places.
inline std::string packRecSha(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

inline QString packRecLib(const std::string& sha) { return QString::fromStdString("lib:" + sha); }

// A failed mkpath needs no check of its own, since the open then fails. A short write counts as
// failure too.
inline bool packRecWrite(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Copies a folder as a kill at this moment would leave it on disk.
inline bool packRecCopyTree(const QString& from, const QString& to) {
    // Hidden and system entries are included, so that files with unusual names or attributes are
    // not lost from the copy.
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    bool ok = QDir().mkpath(to);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(info.filePath());
        if (info.isDir()) {
            ok &= QDir().mkpath(target);
        } else {
            // The iterator promises no order, so a file's folder is created here even if its own
            // entry has not come up yet.
            QDir().mkpath(QFileInfo(target).absolutePath());
            // QFile::copy does not overwrite, so the target folder must not hold the same files
            // already. A failure is remembered and the loop goes on with the rest.
            ok &= QFile::copy(info.filePath(), target);
        }
    }
    return ok;
}

// A profile in a folder: preferences, the preset vault, the tone library and its pack folder,
// opened as the app opens them.
struct PackRecHome {
    // The preferences are loaded before the presets are built over them, replacing the placeholder
    // that was made with a null store. The vault is the same object in both.
    explicit PackRecHome(QString folder) : root(std::move(folder)) {
        prefs = std::make_shared<PreferenceStore>(root + QStringLiteral("/prefs.json"));
        prefs->load();
        presets = TavrixPackAppPresets(prefs, vault);
        library = TavrixPackAppLibrary::open(root + QStringLiteral("/lib"), toneExtensionCollaborators());
    }
    ~PackRecHome() { close(); }
    // Can be called before the destructor, which then finds no library and only waits and flushes
    // again. After it, library is null, so addToLibrary and libraryIds must not be called.
    void close() {
        if (library) library->close();
        library.reset();
        vault->waitForIdle();
        if (prefs) prefs->flush();
    }
    // Every write so far is on disk.
    void settle() {
        prefs->flush();
        vault->waitForIdle();
    }
    // The bytes first become a file under source, outside the library's own folder, because the
    // import takes a path.
    std::string addToLibrary(const QByteArray& bytes, const QString& name) {
        const QString path = root + QStringLiteral("/source/") + name;
        packRecWrite(path, bytes);
        return library->importFile(path, "");
    }
    // Sorted, so tests can compare lists without depending on the library's order. Duplicates stay
    // visible.
    std::vector<std::string> libraryIds() {
        std::vector<std::string> ids;
        for (const auto& item : library->library().items()) ids.push_back(item.id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    std::vector<std::string> presetNames() {
        std::vector<std::string> names;
        for (const auto& preset : presets.loadAll()) names.push_back(preset.name.toStdString());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The app's start before the pack recovery: the vault puts back what the preference file lacks.
    void restoreVault() {
        vault->restore(prefs, {});
        // ASSERT_TRUE needs a void function and leaves only this one; the calling test goes on
        // after a failure.
        ASSERT_TRUE(vault->waitForIdle());
    }
    // A folder that does not exist also gives an empty list.
    QStringList removedFiles() {
        return QDir(root + QStringLiteral("/lib/removidos")).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // Matches by name the working files of an import that did not finish. It looks only at the top
    // level of the pack folder.
    QStringList packFolderLeftovers() {
        return QDir(archive.dir())
            .entryList({QStringLiteral("preparo_*"), QStringLiteral("*.tmp"), QStringLiteral("*.part"),
                        QStringLiteral("importacao_em_curso.json")},
                       QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Declared first because the initialisers of vault and archive read it, and members are
    // initialised in the order of their declaration.
    QString root;
    std::shared_ptr<TavrixPresetVault> vault = std::make_shared<TavrixPresetVault>(root + QStringLiteral("/vault"));
    TavrixPackArchive archive{root + QStringLiteral("/lib")};
    std::shared_ptr<PreferenceStore> prefs;
    std::unique_ptr<TavrixPackAppLibrary> library;
    TavrixPackAppPresets presets{nullptr, vault};  // over `prefs`
};

// The cabinet goes to two places, the preset itself and its values. The copy into the preset must
// happen before the move below, which empties the argument.
inline TavrixUserPreset packRecPreset(const QString& name, std::optional<QString> amp, std::optional<QString> cab) {
    TavrixUserPreset preset{QStringLiteral("1"), name, TavrixPresetValues(QStringLiteral("clean")), cab};
    preset.values.namUserId = std::move(amp);
    preset.values.cabinetIrId = std::move(cab);
    return preset;
}

inline TavrixPackResource packRecResource(const std::string& sha, TavrixPackResourceType type, const std::string& name) {
    TavrixPackResource resource;
    resource.sha256 = sha;
    resource.type = type;
    resource.displayName = name;
    resource.included = true;
    return resource;
}

// Three presets over two new files and one the player holds.
inline TavrixPackContent packRecContent(const std::string& mineSha) {
    // Limpo uses only the pack's amp, Sujo only its impulse response, and Meu Amp the player's
    // file with that same impulse response, so one resource is shared by two presets.
    const QByteArray amp = "pack amp", ir = "pack ir";
    const std::vector<TavrixUserPreset> presets = {packRecPreset("Limpo", packRecLib(packRecSha(amp)), {}),
                                                   packRecPreset("Sujo", {}, packRecLib(packRecSha(ir))),
                                                   packRecPreset("Meu Amp", packRecLib(mineSha), packRecLib(packRecSha(ir)))};
    TavrixPackContent content;
    content.manifest.packId = "recpack";
    content.manifest.title = "Pacote";
    content.manifest.kind = "collection";
    content.manifest.platform = TavrixPackPlatform::windows;
    for (size_t n = 0; n < presets.size(); ++n) {
        const std::string file = "presets/p" + std::to_string(n + 1) + ".json";
        // The same name is the key here and the entry's file, which is how a manifest entry finds
        // its preset.
        content.presets[file] = presets[n].toJson();
        TavrixPackPresetEntry entry;
        entry.file = file;
        entry.name = presets[n].name.toStdString();
        entry.calibration.platform = TavrixPackPlatform::windows;
        content.manifest.presets.push_back(entry);
    }
    // The player's own file is not listed, so the pack refers to mineSha without carrying it.
    content.manifest.resources = {packRecResource(packRecSha(amp), TavrixPackResourceType::nam, "Amp do Pacote"),
                                  packRecResource(packRecSha(ir), TavrixPackResourceType::ir, "IR do Pacote")};
    content.resources[packRecSha(amp)] = amp;
    content.resources[packRecSha(ir)] = ir;
    return content;
}

// The lambda holds its own copy of the archive, so the returned run does not depend on the
// caller's reference staying alive.
inline TavrixPackImportRun packRecRun(const TavrixPackArchive& archive, std::function<void(const std::string&)> reached) {
    return TavrixPackImportRun{archive.workDir(),
                               [archive](const TavrixPackImportRecord& record, const QByteArray& bytes) {
                                   archive.remember(record, bytes);
                               },
                               std::move(reached)};
}

// The player's own preset and library file, before any import.
inline std::string packRecSeed(PackRecHome& home) {
    // Returns the library id, the value packRecContent expects as mineSha.
    home.presets.save(QStringLiteral("Meu"), TavrixPresetValues(QStringLiteral("clean")), std::nullopt, home.presets.newId());
    return home.addToLibrary("my own amp", QStringLiteral("mine.nam"));
}

}  // namespace tavrix
