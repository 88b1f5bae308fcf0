#include "features/tone_library/infrastructure/tone_library_ir_source.h"

#include "core/paths/app_folders.h"

#include <QFileInfo>

#include <mutex>

namespace tavrix {

namespace {

std::mutex& resolverMutex() {
    static std::mutex m;
    return m;
}

ToneLibraryIrSource::RootResolver& resolver() {
    static ToneLibraryIrSource::RootResolver r;
    return r;
}

bool isLowerHex(QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); }

}  // namespace

QString ToneLibraryIrSource::defaultRoot() { return AppFolders::appSupport() + QStringLiteral("/tavrix_library"); }

void ToneLibraryIrSource::ensureToneLibraryRoot() {
    std::lock_guard lock(resolverMutex());
    if (!resolver()) {
        const QString rootPath = defaultRoot();
        resolver() = [rootPath]() -> std::optional<QString> { return rootPath; };
    }
}

void ToneLibraryIrSource::setRootResolver(RootResolver r) {
    std::lock_guard lock(resolverMutex());
    resolver() = std::move(r);
}

std::optional<QString> ToneLibraryIrSource::root() {
    RootResolver r;
    {
        std::lock_guard lock(resolverMutex());
        r = resolver();
    }
    if (!r) return std::nullopt;
    return r();
}

bool ToneLibraryIrSource::isLibraryId(const std::optional<QString>& id) {
    static const QString prefix = QStringLiteral("lib:");
    if (!id || id->size() != prefix.size() + 64 || !id->startsWith(prefix)) return false;
    for (qsizetype i = prefix.size(); i < id->size(); ++i) {
        if (!isLowerHex(id->at(i))) return false;
    }
    return true;
}

std::optional<QString> ToneLibraryIrSource::pathFor(const QString& id) {
    if (!isLibraryId(id)) return std::nullopt;
    const auto base = root();
    if (!base) return std::nullopt;
    const QString path = *base + QStringLiteral("/convertidos/") + id.mid(4) + QStringLiteral(".wav");
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) return std::nullopt;
    return path;
}

std::optional<QString> ToneLibraryIrSource::cachedName(const QString&) { return std::nullopt; }

void ToneLibraryIrSource::warmUp(std::function<void()> done) {
    if (done) done();
}

}  // namespace tavrix
