#pragma once

#include "core/state/provider.h"
#include "features/tone_pack/domain/tavrix_pack_import_record.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace tavrix {

// The pack folder inside the tone library folder ("pacotes"): the import records
// ("importacoes.json" with its ".bak" copy), the stored copy of every imported pack file, the
// intent of the import under way ("importacao_em_curso.json") and the work folders of imports.
// Only the pack flows write it, one at a time, while they hold the tone library. [UI thread]
class TavrixPackArchive {
public:
    // `libraryRoot`: the tone library folder the pack folder lies in.
    explicit TavrixPackArchive(QString libraryRoot);

    QString dir() const;      // not created
    QString workDir() const;  // a new "preparo_<µs>" path in dir(), not created
    QString recordsPath() const;
    QString intentPath() const;

    // Oldest first; never fails. A records file that does not read (anything but a regular file
    // is not read) gives its ".bak" copy's records, and no records when that does not read either.
    std::vector<TavrixPackImportRecord> records() const;
    // Stores the pack file's bytes and appends the record. Throws std::runtime_error.
    void remember(const TavrixPackImportRecord& record, const QByteArray& packBytes) const;
    // Leaves out every record of the same pack id and instant; the stored copy stays. Throws.
    void forget(const TavrixPackImportRecord& record) const;

    // The intent of an import under way, replaced whole. Throws std::runtime_error.
    void writeIntent(const TavrixPackImportIntent& intent) const;
    // Nothing when there is none or it does not read; anything but a regular file is not read.
    std::optional<TavrixPackImportIntent> readIntent() const;
    bool hasIntent() const;
    // Deletes the intent; a folder in its place is put aside. Throws std::runtime_error when it
    // stays.
    void clearIntent() const;
    // Whether work folders or temporary files of an interrupted write are left in the folder.
    bool hasLeftovers() const;
    // Deletes the work folders and temporary files; what cannot be deleted stays for next time.
    void clearLeftovers() const;
    // The stored copy's file name: the pack id cut to A-Z a-z 0-9 _ - ("pacote" when nothing is
    // left), "_", the import instant in milliseconds, ".tavrix".
    static QString storedCopyName(const TavrixPackImportRecord& record);

private:
    void _saveRecords(const std::vector<TavrixPackImportRecord>& records) const;

    QString libraryRoot_;
};

// The app's pack folder, in the default tone library folder (ToneLibraryLocation). Kept; tests
// give their container one over their own folder.
extern const Provider<const TavrixPackArchive> tavrixPackArchiveProvider;

}  // namespace tavrix
