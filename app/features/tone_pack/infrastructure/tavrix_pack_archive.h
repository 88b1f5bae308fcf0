#pragma once

#include "features/tone_pack/domain/tavrix_pack_import_record.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tavrix {

// The pack folder inside the tone library folder ("pacotes"): the import records
// ("importacoes.json" with its ".bak" copy), the stored copy of every imported pack file, the
// intent of the import under way ("importacao_em_curso.json") and the work folders of imports.
// Only the pack flows write it, one at a time, while they hold the tone library. [UI thread]
class TavrixPackArchive {
public:
    static QString dir();      // not created
    static QString workDir();  // a new "preparo_<µs>" path in dir(), not created
    static QString recordsPath();
    static QString intentPath();

    // Oldest first; never fails. A records file that does not read (anything but a regular file
    // is not read) gives its ".bak" copy's records, and no records when that does not read either.
    static std::vector<TavrixPackImportRecord> records();
    // Stores the pack file's bytes and appends the record. Throws std::runtime_error.
    static void remember(const TavrixPackImportRecord& record, const QByteArray& packBytes);
    // Leaves out every record of the same pack id and instant; the stored copy stays. Throws.
    static void forget(const TavrixPackImportRecord& record);

    // The intent of an import under way, replaced whole. Throws std::runtime_error.
    static void writeIntent(const TavrixPackImportIntent& intent);
    // Nothing when there is none or it does not read; anything but a regular file is not read.
    static std::optional<TavrixPackImportIntent> readIntent();
    static bool hasIntent();
    // Deletes the intent; a folder in its place is put aside. Throws std::runtime_error when it
    // stays.
    static void clearIntent();
    // Whether work folders or temporary files of an interrupted write are left in the folder.
    static bool hasLeftovers();
    // Deletes the work folders and temporary files; what cannot be deleted stays for next time.
    static void clearLeftovers();
    // The stored copy's file name: the pack id cut to A-Z a-z 0-9 _ - ("pacote" when nothing is
    // left), "_", the import instant in milliseconds, ".tavrix".
    static QString storedCopyName(const TavrixPackImportRecord& record);

    // Test seam: the tone library root (the default root when empty).
    static void setRoot(std::function<QString()> root);

private:
    static void _saveRecords(const std::vector<TavrixPackImportRecord>& records);
};

}  // namespace tavrix
