// Reading the vault's file: as text cut into its members, or in pieces.
#include "features/presets/infrastructure/tavrix_preset_vault.h"

#include "core/files/regular_file.h"
#include "core/json/tavrix_json_object_pieces.h"
#include "core/json/tavrix_json_text.h"
#include "features/presets/infrastructure/tavrix_preset_vault_text.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace tavrix {

namespace {

[[noreturn]] void vaultReadFail(const QString& what) { throw std::runtime_error(what.toStdString()); }

}  // namespace

// Tries the vault's file, then its ".bak", and returns the first that `read` finds to be an
// object. A candidate that does not exist, or whose text is no object, is passed over; one that
// exists but cannot be opened or read throws instead. So an empty result means neither candidate
// gave an object, not that the disk failed.
std::optional<TavrixVaultText> TavrixPresetVault::readFirstObject(
    const std::function<std::optional<Text>(QFile&)>& read) const {
    const QString path = file();
    if (path.isEmpty()) vaultReadFail(QStringLiteral("pasta de documentos indisponível"));
    for (const QString& candidate : {path, path + QStringLiteral(".bak")}) {
        QFile f(candidate);
        if (!f.exists()) continue;
        QString why;
        if (!tavrixOpenForReading(f, &why)) vaultReadFail(candidate + QStringLiteral(": ") + why);
        std::optional<Text> vault = read(f);
        // Checked before the result: the readers also return nothing on a device error, and
        // without this a failed read would pass for a damaged file and fall through to the backup.
        if (f.error() != QFileDevice::NoError) vaultReadFail(candidate + QStringLiteral(": ") + f.errorString());
        if (vault) return vault;
    }
    return std::nullopt;
}

std::optional<TavrixVaultText> TavrixPresetVault::readText() const {
    return readFirstObject([](QFile& f) -> std::optional<Text> {
        TavrixVaultText vault;
        // Of the file's size: a resize from empty rounds a buffer of 80 MB up to 128.
        vault.file = QByteArray(qsizetype(std::max<qint64>(f.size(), 0)), Qt::Uninitialized);
        json_text::adviseLargeBuffer(vault.file.data(), size_t(vault.file.size()));
        json_text::populateLargeBuffer(vault.file.data(), size_t(vault.file.size()));
        const qint64 got = f.read(vault.file.data(), vault.file.size());
        // Cuts off the bytes the read did not fill, which are uninitialized; a failed read gives
        // -1 and leaves the buffer empty.
        vault.file.resize(qsizetype(std::max<qint64>(got, 0)));
        // A file that grew while it was read (or whose size was not known) is read to its end.
        vault.file.append(f.readAll());
        if (f.error() != QFileDevice::NoError) return std::nullopt;
        // The values stay views into `vault.file`, so its bytes must not be changed or reallocated
        // from here on. Returning the vault keeps them valid, since a moved QByteArray keeps its
        // buffer.
        const auto members = json_text::objectMembers(std::string_view(vault.file.constData(), size_t(vault.file.size())));
        if (!members) return std::nullopt;
        for (const auto& [key, value] : *members) {
            // A repeated key keeps its first place and takes its last value, as the JSON library reads it.
            const std::string name = json_text::decodeString(key);
            if (Text::Member* m = vault.find(name)) {
                m->inFile = value;
            } else {
                vault.members.push_back(Text::Member{name, value, {}, false, nullptr});
            }
        }
        return vault;
    });
}

// Leaves `file` empty: each member is copied into its own text as it arrives, and of the list
// under `listKey` just the elements `keep` accepts. An empty `keep` accepts none, leaving "[]".
std::optional<TavrixVaultText> TavrixPresetVault::readTextKeeping(
    const std::string& listKey, const std::function<bool(std::string_view element)>& keep) const {
    return readFirstObject([&listKey, &keep](QFile& f) -> std::optional<Text> {
        TavrixVaultText vault;
        Text::Member* list = nullptr;  // the listed member while its elements come
        // Must run before `place`, which may grow `members` and leave `list` dangling. It also
        // runs after the last member, since the list may be the one that ends the object.
        const auto endList = [&list] {
            if (list) list->owned.push_back(']');
            list = nullptr;
        };
        // A repeated key keeps its first place and takes its last value, as the JSON library reads it.
        const auto place = [&vault](std::string_view key) -> Text::Member& {
            const std::string name = json_text::decodeString(key);
            if (Text::Member* m = vault.find(name)) return *m;
            vault.members.push_back(Text::Member{name, {}, {}, true, nullptr});
            return vault.members.back();
        };
        json_text::ObjectPiecesReader reader;
        reader.listKey = listKey;
        reader.member = [&](std::string_view key, std::string_view value) {
            endList();
            place(key).owned.assign(value);
        };
        reader.listStart = [&](std::string_view key) {
            endList();
            list = &place(key);
            list->owned.assign("[");
        };
        reader.element = [&](std::string_view element) {
            if (!keep || !keep(element)) return;
            // A size of 1 is the bare "[", so dropped elements leave no stray comma: keeping 1 and
            // 3 of 1, 2, 3 goes "[", "[1", "[1,3", and endList makes it "[1,3]".
            if (list->owned.size() > 1) list->owned.push_back(',');
            list->owned.append(element);
        };
        const bool object = json_text::readObjectInPieces(
            [&f](char* buffer, std::size_t size) -> std::size_t {
                // An error is handed on as the end of input, so the device's error is checked
                // again once the reader stops.
                if (f.error() != QFileDevice::NoError) return 0;
                return std::size_t(std::max<qint64>(f.read(buffer, qint64(size)), 0));
            },
            reader);
        if (!object || f.error() != QFileDevice::NoError) return std::nullopt;
        endList();
        return vault;
    });
}

bool TavrixPresetVault::fileHolds(const TavrixVaultText& vault) const {
    QFile f(file());
    if (!f.exists() || !tavrixOpenForReading(f)) return false;
    bool same = true;
    QByteArray held;
    vault.writeTo([&f, &same, &held](std::string_view piece) {
        held.resize(qsizetype(piece.size()));
        qsizetype got = 0;
        // A read may return less than asked, so it repeats until the piece is full; the end of the
        // file or an error leaves `got` short, which counts as a difference.
        while (got < held.size()) {
            const qint64 n = f.read(held.data() + got, held.size() - got);
            if (n <= 0) break;
            got += qsizetype(n);
        }
        same = got == held.size() && std::memcmp(held.constData(), piece.data(), piece.size()) == 0;
        // False makes writeTo stop laying out further pieces.
        return same;
    });
    // The file must end where the text does: for "{}" against a file of "{}" and a newline the
    // pieces match, but this read returns 1 and the answer is false.
    char past = 0;
    return same && f.read(&past, 1) == 0 && f.error() == QFileDevice::NoError;
}

}  // namespace tavrix
