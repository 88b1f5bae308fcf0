#include "features/tone_pack/infrastructure/tavrix_pack_app_library.h"

#include "core/files/regular_file.h"
#include "features/tone_pack/domain/tavrix_pack_codec.h"
#include "features/tone_pack/infrastructure/tavrix_pack_await.h"

#include <QStringList>

#include <utility>

namespace tavrix {

TavrixPackAppLibrary::TavrixPackAppLibrary(std::shared_ptr<ToneLibrary> library, bool owned)
    : library_(std::move(library)), owned_(owned) {}

TavrixPackAppLibrary::~TavrixPackAppLibrary() {
    try {
        close();
    } catch (...) {
        // The lock goes with the library object in any case.
    }
}

std::unique_ptr<TavrixPackAppLibrary> TavrixPackAppLibrary::open(ToneLibraryKeeper& keeper) {
    auto library = tavrixPackAwait<std::shared_ptr<ToneLibrary>>(
        [&](ToneReply<std::shared_ptr<ToneLibrary>> done) { keeper.open(done); });
    return std::unique_ptr<TavrixPackAppLibrary>(new TavrixPackAppLibrary(std::move(library), false));
}

std::unique_ptr<TavrixPackAppLibrary> TavrixPackAppLibrary::open(const QString& root,
                                                                 ToneLibraryCollaborators collaborators) {
    auto library = tavrixPackAwait<std::shared_ptr<ToneLibrary>>(
        [&](ToneReply<std::shared_ptr<ToneLibrary>> done) { ToneLibrary::open(root, std::move(collaborators), done); });
    return std::unique_ptr<TavrixPackAppLibrary>(new TavrixPackAppLibrary(std::move(library), true));
}

std::optional<TavrixPackLibraryFile> TavrixPackAppLibrary::find(const std::string& sha256) {
    const auto item = library_->byId(sha256);
    if (!item || item->fileStatus != ToneItemFileStatus::ok) return std::nullopt;
    const QString path = library_->storedPath(*item);
    if (!tavrixIsRegularFile(path)) return std::nullopt;
    return TavrixPackLibraryFile{item->id,
                                 item->kind == ToneFileKind::nam ? TavrixPackResourceType::nam
                                                                 : TavrixPackResourceType::ir,
                                 item->displayName,
                                 path,
                                 item->importedAt,
                                 QString::fromStdString(item->sourcePath),
                                 item->updatedAt};
}

bool TavrixPackAppLibrary::holds(const std::string& sha256) { return library_->byId(sha256).has_value(); }

std::string TavrixPackAppLibrary::importFile(const QString& path, const std::string& displayName) {
    const auto previewPath = [&] {
        return tavrixPackAwait<std::vector<ToneImportCandidate>>(
            [&](ToneReply<std::vector<ToneImportCandidate>> done) { library_->preview(QStringList{path}, done); });
    };
    auto candidates = previewPath();
    if (candidates.empty()) throw TavrixPackException("arquivo não analisado");
    const auto& first = candidates.front();
    if (first.duplicateId && !first.restoresCopy && !find(*first.duplicateId)) {
        // The library still believes in a stored copy that is gone: let it look again, so the
        // pack's bytes restore the copy instead of leaving the presets a file that is not there.
        tavrixPackAwait<ToneLibrary::IntegrityCounts>(
            [&](ToneReply<ToneLibrary::IntegrityCounts> done) { library_->verifyIntegrity(done); });
        candidates = previewPath();
        if (candidates.empty()) throw TavrixPackException("arquivo não analisado");
    }
    ToneImportCandidate candidate = std::move(candidates.front());
    const bool held = candidate.duplicateId.has_value();
    if (const auto reason = candidate.blockReason()) {
        if (candidate.duplicateId && library_->byId(*candidate.duplicateId)) return *candidate.duplicateId;
        throw TavrixPackException(*reason);
    }
    auto outcomes = tavrixPackAwait<std::vector<ToneImportOutcome>>([&](ToneReply<std::vector<ToneImportOutcome>> done) {
        library_->commit({std::move(candidate)}, false, done);
    });
    if (outcomes.empty() || outcomes.front().status != ToneImportStatus::imported || !outcomes.front().id) {
        throw TavrixPackException(outcomes.empty() ? std::string("arquivo não analisado") : outcomes.front().message);
    }
    const std::string id = *outcomes.front().id;
    // The temporary file is named by its digest; the player should see the pack's name instead.
    // A file the library held before (its copy restored here) keeps its own name.
    const auto stored = library_->byId(id);
    if (!held && !displayName.empty() && stored && stored->displayName != displayName) {
        try {
            tavrixPackAwait<ToneLibraryItem>(
                [&](ToneReply<ToneLibraryItem> done) { library_->rename(id, displayName, done); });
        } catch (const std::exception&) {
            // The file is in; a name it could not take only leaves the default one.
        }
    }
    return id;
}

void TavrixPackAppLibrary::remove(const std::string& sha256) {
    // A file the player removed already is as good as removed: an undo must be able to finish.
    if (!library_->byId(sha256)) return;
    tavrixPackAwait<ToneNothing>([&](ToneReply<ToneNothing> done) { library_->remove(sha256, done); });
}

void TavrixPackAppLibrary::close() {
    if (!owned_ || !library_ || library_->isClosed()) return;
    auto library = library_;
    tavrixPackAwait<ToneNothing>([&](ToneReply<ToneNothing> done) { library->close(done); });
}

}  // namespace tavrix
