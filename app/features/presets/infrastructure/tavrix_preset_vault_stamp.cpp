#include "features/presets/infrastructure/tavrix_preset_vault_stamp.h"

#include "core/files/regular_file.h"
#include "core/hash/tavrix_text_fingerprint.h"
#include "core/paths/app_folders.h"

#include <QFile>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <string_view>

namespace tavrix {

namespace {

QString vaultStampFile() { return AppFolders::appSupport() + QStringLiteral("/tavrix_presets_mirror.json"); }

}  // namespace

std::string tavrixVaultSectionPrint(const std::string* text) {
    return tavrixTextFingerprintHex(text && !text->empty() ? std::string_view(*text) : std::string_view("[]"));
}

std::optional<TavrixVaultSectionPrints> tavrixReadVaultStamp(const QString& vault, QString* identity) {
    QFile f(vaultStampFile());
    if (!f.exists() || !tavrixOpenForReading(f)) return std::nullopt;
    const QByteArray bytes = f.read(4096);
    const auto stamp = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!stamp.is_object()) return std::nullopt;
    const auto text = [&stamp](const char* key) {
        const auto it = stamp.find(key);
        return it != stamp.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (QString::fromStdString(text("file")) != vault) return std::nullopt;
    *identity = QString::fromStdString(text("identity"));
    return TavrixVaultSectionPrints{text("presets"), text("boards")};
}

void tavrixWriteVaultStamp(const QString& vault, const TavrixVaultSectionPrints& prints) {
    const QString identity = tavrixFileIdentity(vault);
    if (identity.isEmpty()) return;
    nlohmann::json stamp = nlohmann::json::object();
    stamp["file"] = vault.toStdString();
    stamp["identity"] = identity.toStdString();
    stamp["presets"] = prints.presets;
    stamp["boards"] = prints.boards;
    const std::string text = stamp.dump();
    QSaveFile f(vaultStampFile());
    if (!f.open(QIODevice::WriteOnly) || f.write(text.data(), qint64(text.size())) != qint64(text.size()) || !f.commit())
        tavrixRemoveVaultStamp();
}

void tavrixRemoveVaultStamp() { QFile::remove(vaultStampFile()); }

}  // namespace tavrix
