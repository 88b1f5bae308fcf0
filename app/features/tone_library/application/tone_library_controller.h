#pragma once

#include "features/tone_library/application/tone_ab_session.h"
#include "features/tone_library/application/tone_import_session.h"
#include "features/tone_library/application/tone_library.h"
#include "features/tone_library/application/tone_library_keeper.h"
#include "features/tone_library/domain/tone_library_query.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavrix {

// The tone library page's state: the open library, the search and selection, the running import,
// the A/B comparison and one message line (`toast`) that the page shows and clears. Every user
// action of the page goes through here. Answers that arrive after `dispose` change nothing on
// screen; answers after the controller is gone are dropped. [UI thread]
class ToneLibraryController : public QObject {
    Q_OBJECT

public:
    using Answer = std::function<void(bool)>;
    // The error text of an item operation, none on success.
    using RunDone = std::function<void(std::optional<QString>)>;
    // How far the library's opening has read.
    struct OpenProgress {
        int done = 0;
        int total = 0;
    };

    struct Collaborators {
        std::shared_ptr<ToneAbEngine> abEngine;
        // The app's kept library: the page takes it from there and leaves it open when it goes.
        std::shared_ptr<ToneLibraryKeeper> keeper;
        // Without a keeper: opens a library of the page's own, closed when the page goes.
        std::function<void(ToneReply<std::shared_ptr<ToneLibrary>>)> openLibrary;
        bool probeAvailable = false;
        std::string engineProfileId;
        std::function<void(const std::string& libraryId, Answer)> useIr;
        std::function<void(const std::string& libraryId, Answer)> useNam;
        std::function<void(const QString& path)> revealInExplorer;
        // The rig's catalogue, kept current with the library's changes; none keeps none.
        std::shared_ptr<ToneLibraryIrSource> catalogue;
    };

    explicit ToneLibraryController(Collaborators collaborators, QObject* parent = nullptr);
    ~ToneLibraryController() override;

    // Fields.
    const std::string& engineProfileId() const { return c_.engineProfileId; }
    bool probeAvailable() const { return c_.probeAvailable; }
    ToneAbSession* abSession() const { return abSession_.get(); }
    const std::shared_ptr<ToneLibrary>& library() const { return library_; }
    bool opening() const { return opening_; }
    const std::optional<OpenProgress>& openProgress() const { return openProgress_; }
    const std::optional<QString>& openError() const { return openError_; }
    bool disposed() const { return disposed_; }
    const ToneLibraryQuery& query() const { return query_; }
    const std::optional<std::string>& selectedId() const { return selectedId_; }
    const std::optional<ToneImportSession>& importSession() const { return importSession_; }
    const std::optional<QString>& toast() const { return toast_; }
    const std::set<std::string>& reanalyzing() const { return reanalyzing_; }

    void open(std::function<void()> done = {});

    // Reading.
    ToneItems allItems() const;
    ToneItems visibleItems() const;
    std::optional<ToneLibraryItem> selected() const;
    int countWhere(const std::function<bool(const ToneLibraryItem&)>& predicate) const;
    std::vector<ToneLibraryItem> abCandidates(const ToneLibraryItem& item) const;
    static bool abUsable(const ToneLibraryItem& item);

    void select(std::optional<std::string> id);
    void setQuery(ToneLibraryQuery query);
    void clearToast() { toast_.reset(); }

    // The import session.
    void startImport(const QStringList& paths, std::function<void()> done = {});
    void setIncludeIncompatible(bool value);
    void setAllCandidates(bool value);
    void toggleCandidate(std::size_t index);
    void commitImport(std::function<void()> done = {});
    void closeImport();

    // Item operations.
    void setFavorite(const std::string& id, bool value, RunDone done = {});
    void rename(const std::string& id, const std::string& name, RunDone done = {});
    void setNotes(const std::string& id, const std::string& text, RunDone done = {});
    void setStyle(const std::string& id, const std::string& text, RunDone done = {});
    void addTag(const std::string& id, const std::string& tag, RunDone done = {});
    void removeTag(const std::string& id, const std::string& tag, RunDone done = {});
    void addToCollection(const std::string& id, const std::string& name, RunDone done = {});
    void removeFromCollection(const std::string& id, const std::string& name, RunDone done = {});
    void remove(const std::string& id, RunDone done = {});
    void reanalyze(const std::string& id, RunDone done = {});

    void verifyIntegrity(std::function<void()> done = {});
    void reveal(const QString& path);
    void openCompare(const ToneLibraryItem& item);
    void closeCompare(std::function<void()> done = {});
    void useNamNow(const ToneLibraryItem& item, std::function<void()> done = {});
    void useIrNow(const ToneLibraryItem& item, std::function<void()> done = {});

    // Stops the notifications, puts the rig back from a comparison and closes the library (lets go
    // of a kept one).
    void dispose();
    // Forgets the library, then closes it (behind its pending changes); `done` once the lock is free.
    // A kept library is only forgotten.
    void close(std::function<void()> done = {});

signals:
    void changed();

private:
    template <class T>
    using Action = std::function<void(ToneLibrary&, ToneReply<T>)>;
    template <class T>
    void _run(Action<T> action, std::optional<QString> ok, RunDone done);
    void _notify();
    void dropCompare(std::function<void()> done);

    Collaborators c_;
    std::unique_ptr<ToneAbSession> abSession_;
    std::shared_ptr<ToneLibrary> library_;
    bool opening_ = true;
    std::optional<OpenProgress> openProgress_;
    std::optional<QString> openError_;
    bool disposed_ = false;
    ToneLibraryQuery query_;
    std::optional<std::string> selectedId_;
    std::optional<ToneImportSession> importSession_;
    std::optional<QString> toast_;
    std::set<std::string> reanalyzing_;
};

}  // namespace tavrix
