/*
 * Sits between the library page and the tone library: holds the page's state (selection, query,
 * import session, comparison, message line) and turns user actions into library calls whose
 * answers come back later through callbacks. An action typically changes the state, announces it
 * through `_notify` and then runs the caller's `done`. Nothing but `open` gives the controller a
 * library, and the edits share one path, `_run`, that turns a result into a message. Callbacks
 * hold a QPointer to the controller, since it may be destroyed before an answer arrives. `dispose`
 * silences the notifications and lets the comparison and the library go.
 */
#include "features/tone_library/application/tone_library_controller.h"

#include "features/tone_library/domain/tone_library_errors.h"
#include "l10n/tavrix_count_text.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <exception>
#include <utility>

namespace tavrix {

namespace {

QString qText(const std::string& text) { return QString::fromStdString(text); }

// Callers may leave out the callback: an empty std::function would throw when called, so it is
// tested first.
void finishRun(const std::function<void()>& done) {
    if (done) done();
}

void finishRun(const ToneLibraryController::RunDone& done, std::optional<QString> error) {
    if (done) done(std::move(error));
}

// The user message of a library failure; none for an error that carries no user text.
template <class T>
std::optional<QString> userMessage(const ToneResult<T>& result) {
    // The result carries its error as an exception pointer, so rethrowing it is the way to learn
    // its type. Call this for failed results only: rethrow_exception needs a non-null pointer.
    try {
        std::rethrow_exception(result.error());
    } catch (const ToneLibraryException& e) {
        return qText(e.message());
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

ToneLibraryController::ToneLibraryController(Collaborators collaborators, QObject* parent)
    : QObject(parent), c_(std::move(collaborators)) {}

ToneLibraryController::~ToneLibraryController() {
    // An owner that already called `dispose` has closed everything; one that just deletes the
    // controller gets the same shutdown here.
    if (!disposed_) dispose();
}

// Silent once disposed, so answers still on their way can update the state without reaching a page
// that is going away.
void ToneLibraryController::_notify() {
    if (!disposed_) emit changed();
}

void ToneLibraryController::open(std::function<void()> done) {
    QPointer<ToneLibraryController> self(this);
    // Marks the span in which progress counts are accepted; the answer clears it, and a count that
    // arrives later is dropped.
    opening_ = true;
    openProgress_.reset();
    auto answer = [self, done](ToneResult<std::shared_ptr<ToneLibrary>> result) {
        if (!self) return;
        if (result.ok()) {
            // Set before the disposed check below, because `close` works on `library_`. The error
            // of an earlier attempt goes only when an opening succeeds.
            self->library_ = result.value();
            // A kept library follows the catalogue already, from its opening on.
            if (!self->c_.keeper) self->library_->keepCatalogueCurrent(self->c_.catalogue);
            self->openError_.reset();
        } else {
            try {
                std::rethrow_exception(result.error());
            } catch (const ToneLibraryBusyException&) {
                // A held lock gets its own fixed text, since the user can act on it; other errors
                // are shown with their technical text in parentheses.
                self->openError_ = qText(ToneLibraryBusyException::kText);
            } catch (...) {
                self->openError_ = QStringLiteral("Não foi possível abrir a biblioteca (%1).").arg(qText(result.errorText()));
            }
        }
        self->opening_ = false;
        self->openProgress_.reset();
        if (self->disposed_ && self->library_) {
            // The page closed while the library was opening: give the lock back at once.
            self->close(done);
            return;
        }
        // Announced before the outdated items are analysed again, so the page can list the library
        // while that work runs. `done` waits for the analysis too.
        self->_notify();
        if (!self->library_) {
            finishRun(done);
            return;
        }
        self->library_->reanalyzeOutdated(self->c_.engineProfileId, [self, done](ToneResult<int> redone) {
            if (!self) return;
            // A message appears only when something was redone: a count of 0 or a failed pass
            // leaves the message line as it was, and the opening still counts as finished.
            if (redone.ok() && redone.value() > 0) {
                self->toast_ =
                    tavrixCountText(redone.value(), QStringLiteral("item analisado"), QStringLiteral("itens analisados")) +
                    QStringLiteral(" de novo para a versão atual do motor.");
                self->_notify();
            }
            finishRun(done);
        });
    };
    // Without a keeper the controller opens a library of its own and gets no progress counts; with
    // one, the same answer handler serves the shared library.
    if (!c_.keeper) return c_.openLibrary(std::move(answer));
    c_.keeper->open(std::move(answer), [self](int doneCount, int total) {
        if (!self || !self->opening_) return;
        self->openProgress_ = OpenProgress{doneCount, total};
        self->_notify();
    });
}

// Before the opening has answered, and after `close`, the page sees an empty list rather than an
// error.
ToneItems ToneLibraryController::allItems() const { return library_ ? library_->items() : ToneItems{}; }

ToneItems ToneLibraryController::visibleItems() const { return library_ ? library_->search(query_) : ToneItems{}; }

// Looked up by id on each call, so the page gets the item as the library holds it now, and nothing
// when the selected id is no longer there.
std::optional<ToneLibraryItem> ToneLibraryController::selected() const {
    if (!library_ || !selectedId_) return std::nullopt;
    return library_->byId(*selectedId_);
}

int ToneLibraryController::countWhere(const std::function<bool(const ToneLibraryItem&)>& predicate) const {
    const ToneItems items = allItems();
    return static_cast<int>(std::count_if(items.begin(), items.end(), predicate));
}

// Whether an item can take part in an A/B comparison. The stored copy must be intact first,
// whatever the analysis says, because the analysis describes the file as it was when read.
bool ToneLibraryController::abUsable(const ToneLibraryItem& item) {
    if (item.fileStatus != ToneItemFileStatus::ok) return false;
    const ToneCompatibility verdict = item.analysis.compatibility();
    switch (item.kind) {
    case ToneFileKind::nam:
        // A NAM needs a verdict reached at the engine level; a favourable verdict from any other
        // verification level is not enough.
        return item.analysis.verification == ToneVerificationLevel::engine &&
               (verdict == ToneCompatibility::compatible || verdict == ToneCompatibility::compatibleWithLimits);
    case ToneFileKind::impulseResponse:
        // An impulse response needs its converted copy. The verdict test is looser than for a NAM:
        // anything but `incompatible` passes.
        return item.conversion.has_value() && verdict != ToneCompatibility::incompatible;
    case ToneFileKind::unknown:
        return false;
    }
    return false;
}

// Partners are of the same kind as `item` and never the item itself. The items are copied out, so
// the session that receives them does not depend on later changes of the library's list.
std::vector<ToneLibraryItem> ToneLibraryController::abCandidates(const ToneLibraryItem& item) const {
    std::vector<ToneLibraryItem> out;
    for (const ToneLibraryItem& other : allItems()) {
        if (other.kind == item.kind && other.id != item.id && abUsable(other)) out.push_back(other);
    }
    return out;
}

// The id is not checked here; an unknown one makes `selected` answer nothing. Passing nullopt
// clears the selection.
void ToneLibraryController::select(std::optional<std::string> id) {
    selectedId_ = std::move(id);
    _notify();
}

void ToneLibraryController::setQuery(ToneLibraryQuery query) {
    query_ = std::move(query);
    _notify();
}

// One import at a time: while a session exists, a second call finishes at once and leaves the
// running one untouched.
void ToneLibraryController::startImport(const QStringList& paths, std::function<void()> done) {
    if (!library_ || paths.isEmpty() || importSession_) {
        finishRun(done);
        return;
    }
    // Created before the preview starts, because the progress and answer callbacks both write into
    // it and give up when it is absent.
    importSession_.emplace();
    _notify();
    QPointer<ToneLibraryController> self(this);
    library_->preview(
        paths,
        [self, done](ToneResult<std::vector<ToneImportCandidate>> result) {
            if (!self || !self->importSession_) return;
            ToneImportSession& session = *self->importSession_;
            if (result.ok()) {
                session.candidates = std::move(result.value());
                for (std::size_t i = 0; i < session.candidates.size(); ++i) {
                    // Candidates that nothing blocks start out ticked. The selection holds
                    // positions in `candidates`, so that list must keep its order while the
                    // session lives.
                    if (!session.candidates[i].blockReason()) session.selected.insert(i);
                }
                session.phase = ToneImportPhase::preview;
            } else {
                session.error = "A análise parou: " + result.errorText();
                session.phase = ToneImportPhase::done;
            }
            self->_notify();
            finishRun(done);
        },
        [self](int doneCount, int total) {
            if (!self || !self->importSession_) return;
            self->importSession_->done = doneCount;
            self->importSession_->total = total;
            self->_notify();
        });
}

void ToneLibraryController::setIncludeIncompatible(bool value) {
    if (!importSession_) return;
    ToneImportSession& session = *importSession_;
    session.includeIncompatible = value;
    // Narrows the selection to what is still selectable and adds nothing: with {0, 2, 5} ticked
    // and 2 no longer selectable, {0, 5} remains. `erase` answers the next iterator, which keeps
    // the loop valid.
    for (auto it = session.selected.begin(); it != session.selected.end();) {
        it = session.selectable(*it) ? std::next(it) : session.selected.erase(it);
    }
    _notify();
}

void ToneLibraryController::setAllCandidates(bool value) {
    if (!importSession_) return;
    ToneImportSession& session = *importSession_;
    session.selected.clear();
    if (value) {
        for (std::size_t i = 0; i < session.candidates.size(); ++i) {
            if (session.selectable(i)) session.selected.insert(i);
        }
    }
    _notify();
}

void ToneLibraryController::toggleCandidate(std::size_t index) {
    if (!importSession_ || !importSession_->selectable(index)) return;
    std::set<std::size_t>& selected = importSession_->selected;
    // `erase` answers how many entries it removed, so 0 means the index was not ticked and gets
    // added: {1, 3} toggled at 3 gives {1}, and toggled again {1, 3}.
    if (!selected.erase(index)) selected.insert(index);
    _notify();
}

void ToneLibraryController::commitImport(std::function<void()> done) {
    if (!library_ || !importSession_ || importSession_->phase != ToneImportPhase::preview) {
        finishRun(done);
        return;
    }
    ToneImportSession& session = *importSession_;
    std::vector<ToneImportCandidate> chosen;
    // Outcomes come back in the order of `chosen`, not of the full candidate list: with {0, 2}
    // ticked, the second outcome belongs to candidate 2.
    for (std::size_t index : session.selected) chosen.push_back(session.candidates[index]);  // ascending
    // Leaving the preview phase before the commit starts is what turns away a second commit and
    // keeps `closeImport` from dropping the session under it.
    session.phase = ToneImportPhase::committing;
    session.done = 0;
    session.total = static_cast<int>(chosen.size());
    _notify();
    QPointer<ToneLibraryController> self(this);
    library_->commit(
        std::move(chosen), session.includeIncompatible,
        [self, done](ToneResult<std::vector<ToneImportOutcome>> result) {
            if (!self || !self->importSession_) return;
            ToneImportSession& s = *self->importSession_;
            if (result.ok()) {
                s.outcomes = std::move(result.value());
                // Selects the first item that was really added, so the page shows it. Duplicates
                // are passed over: for duplicate, imported, imported the second outcome wins. When
                // nothing was imported the old selection stays.
                const auto first = std::find_if(s.outcomes.begin(), s.outcomes.end(), [](const ToneImportOutcome& o) {
                    return o.status == ToneImportStatus::imported && o.id.has_value();
                });
                if (first != s.outcomes.end()) self->selectedId_ = first->id;
            } else {
                s.error = "A importação parou: " + result.errorText();
            }
            s.phase = ToneImportPhase::done;
            self->_notify();
            finishRun(done);
        },
        [self](int doneCount, int) {
            // The total is ignored because it was already set from the number of chosen
            // candidates.
            if (!self || !self->importSession_) return;
            self->importSession_->done = doneCount;
            self->_notify();
        });
}

void ToneLibraryController::closeImport() {
    if (!importSession_) return;
    const ToneImportPhase phase = importSession_->phase;
    // Refused while work is pending: its callbacks find the session through `importSession_`, so a
    // new import begun in between would receive the old one's counts and results.
    if (phase == ToneImportPhase::analyzing || phase == ToneImportPhase::committing) return;
    importSession_.reset();
    _notify();
}

// The shared path of the edits: `action` starts the library call, and the reply it is handed sets
// the message line, notifies and then reports to `done`, with nullopt meaning success.
template <class T>
void ToneLibraryController::_run(Action<T> action, std::optional<QString> ok, RunDone done) {
    if (!library_) {
        // Answered before the call returns, and told to the caller only; the message line does not
        // change.
        finishRun(done, QStringLiteral("Biblioteca fechada."));
        return;
    }
    QPointer<ToneLibraryController> self(this);
    action(*library_, [self, ok, done](ToneResult<T> result) {
        if (!self) return;
        if (result.ok()) {
            // Assigned even when `ok` is empty, so a silent success such as a favourite clears the
            // message left by an earlier action.
            self->toast_ = ok;
            self->_notify();
            finishRun(done, std::nullopt);
            return;
        }
        if (std::optional<QString> message = userMessage(result)) {
            self->toast_ = message;
            self->_notify();
            finishRun(done, message);
            return;
        }
        // An error without a user text goes to the caller, not to the message line.
        finishRun(done, qText(result.errorText()));
    });
}

void ToneLibraryController::setFavorite(const std::string& id, bool value, RunDone done) {
    _run<ToneLibraryItem>([id, value](ToneLibrary& l, auto reply) { l.setFavorite(id, value, std::move(reply)); },
                          std::nullopt, std::move(done));
}

void ToneLibraryController::rename(const std::string& id, const std::string& name, RunDone done) {
    _run<ToneLibraryItem>([id, name](ToneLibrary& l, auto reply) { l.rename(id, name, std::move(reply)); },
                          QStringLiteral("Nome salvo."), std::move(done));
}

void ToneLibraryController::setNotes(const std::string& id, const std::string& text, RunDone done) {
    _run<ToneLibraryItem>([id, text](ToneLibrary& l, auto reply) { l.setNotes(id, text, std::move(reply)); },
                          QStringLiteral("Notas salvas."), std::move(done));
}

void ToneLibraryController::setStyle(const std::string& id, const std::string& text, RunDone done) {
    _run<ToneLibraryItem>([id, text](ToneLibrary& l, auto reply) { l.setStyle(id, text, std::move(reply)); },
                          QStringLiteral("Estilo salvo."), std::move(done));
}

void ToneLibraryController::addTag(const std::string& id, const std::string& tag, RunDone done) {
    std::optional<ToneLibraryItem> item = library_ ? library_->byId(id) : std::nullopt;
    // An id missing from an open library ends quietly, without an error. A closed library falls
    // through instead, so that `_run` reports it.
    if (library_ && !item) {
        finishRun(done, std::nullopt);
        return;
    }
    std::vector<std::string> tags = item ? item->tags : std::vector<std::string>{};
    // `setTags` takes the whole list, so the new tag is sent along with the current ones, even if
    // it is already among them.
    tags.push_back(tag);
    _run<ToneLibraryItem>([id, tags](ToneLibrary& l, auto reply) { l.setTags(id, tags, std::move(reply)); },
                          std::nullopt, std::move(done));
}

void ToneLibraryController::removeTag(const std::string& id, const std::string& tag, RunDone done) {
    std::optional<ToneLibraryItem> item = library_ ? library_->byId(id) : std::nullopt;
    if (library_ && !item) {
        finishRun(done, std::nullopt);
        return;
    }
    std::vector<std::string> tags = item ? item->tags : std::vector<std::string>{};
    // Removes each exact match. When there is none, the unchanged list is still sent to the
    // library.
    std::erase(tags, tag);  // letter case included: "Rock" stays when "rock" goes
    _run<ToneLibraryItem>([id, tags](ToneLibrary& l, auto reply) { l.setTags(id, tags, std::move(reply)); },
                          std::nullopt, std::move(done));
}

void ToneLibraryController::addToCollection(const std::string& id, const std::string& name, RunDone done) {
    _run<ToneLibraryItem>([id, name](ToneLibrary& l, auto reply) { l.addToCollection(id, name, std::move(reply)); },
                          std::nullopt, std::move(done));
}

void ToneLibraryController::removeFromCollection(const std::string& id, const std::string& name, RunDone done) {
    _run<ToneLibraryItem>(
        [id, name](ToneLibrary& l, auto reply) { l.removeFromCollection(id, name, std::move(reply)); }, std::nullopt,
        std::move(done));
}

void ToneLibraryController::remove(const std::string& id, RunDone done) {
    QPointer<ToneLibraryController> self(this);
    _run<ToneNothing>(
        [self, id](ToneLibrary& l, ToneReply<ToneNothing> reply) {
            l.remove(id, [self, id, reply](ToneResult<ToneNothing> result) {
                // The reply is wrapped to clear the selection before `_run` notifies, so listeners
                // see the removal and the empty selection together. The id is compared when the
                // answer arrives, which spares an item selected meanwhile.
                if (self && result.ok() && self->selectedId_ == id) self->selectedId_.reset();
                reply(std::move(result));
            });
        },
        QStringLiteral("Removido da biblioteca. A cópia foi para a pasta \"removidos\"."), std::move(done));
}

void ToneLibraryController::reanalyze(const std::string& id, RunDone done) {
    // A second request for an id still being analysed finishes without an error and starts
    // nothing.
    if (reanalyzing_.count(id) != 0) {
        finishRun(done, std::nullopt);
        return;
    }
    reanalyzing_.insert(id);
    _notify();
    QPointer<ToneLibraryController> self(this);
    _run<ToneLibraryItem>([id](ToneLibrary& l, auto reply) { l.reanalyze(id, std::move(reply)); },
                          QStringLiteral("Análise refeita."), [self, id, done](std::optional<QString> error) {
                              if (self) {
                                  // `_run` has already notified on most outcomes, but with the id
                                  // still marked as busy; the second notification shows it free.
                                  // With a closed library this runs at once, so the mark does not
                                  // stay behind.
                                  self->reanalyzing_.erase(id);
                                  self->_notify();
                              }
                              finishRun(done, std::move(error));
                          });
}

void ToneLibraryController::verifyIntegrity(std::function<void()> done) {
    if (!library_) {
        finishRun(done);
        return;
    }
    QPointer<ToneLibraryController> self(this);
    library_->verifyIntegrity([self, done](ToneResult<ToneLibrary::IntegrityCounts> result) {
        if (!self) return;
        if (result.ok()) {
            int ok = 0;
            int problems = 0;
            for (const auto& [status, count] : result.value()) {
                (status == ToneItemFileStatus::ok ? ok : problems) += count;
            }
            self->toast_ = problems > 0
                               ? tavrixCountText(problems, QStringLiteral("arquivo"), QStringLiteral("arquivos")) +
                                     QStringLiteral(" com problema. Veja os itens marcados.")
                               : QStringLiteral("Todos os %1 arquivos conferidos: idênticos ao importado.").arg(ok);
            self->_notify();
        } else if (std::optional<QString> message = userMessage(result)) {
            self->toast_ = message;
            self->_notify();
        }
        finishRun(done);
    });
}

void ToneLibraryController::reveal(const QString& path) {
    if (c_.revealInExplorer) c_.revealInExplorer(path);
}

void ToneLibraryController::openCompare(const ToneLibraryItem& item) {
    // The session gets only a weak hold on the library, so an open comparison cannot keep it alive
    // and its folder locked. Once the library is gone, a stored path comes back empty.
    if (!library_ || abSession_) return;
    std::weak_ptr<ToneLibrary> library = library_;
    abSession_ = std::make_unique<ToneAbSession>(item, abCandidates(item), c_.abEngine,
                                                 [library](const ToneLibraryItem& it) {
                                                     const auto open = library.lock();
                                                     return open ? open->storedPath(it) : QString();
                                                 });
    connect(abSession_.get(), &ToneAbSession::changed, this, &ToneLibraryController::_notify);
    _notify();
}

void ToneLibraryController::dropCompare(std::function<void()> done) {
    if (!abSession_) {
        finishRun(done);
        return;
    }
    // The session stays alive until the rig is back, then goes.
    std::shared_ptr<ToneAbSession> session(abSession_.release());
    // `abSession_` is already empty here, so the page counts as out of comparison at once.
    // Disconnecting keeps the closing session from notifying it.
    session->disconnect(this);
    session->close([session, done] { finishRun(done); });
}

void ToneLibraryController::closeCompare(std::function<void()> done) {
    if (!abSession_) {
        finishRun(done);
        return;
    }
    QPointer<ToneLibraryController> self(this);
    // The message belongs to a comparison the user ends; `dispose` calls `dropCompare` directly
    // and shows none.
    dropCompare([self, done] {
        if (self) {
            self->toast_ = QStringLiteral("Comparação encerrada: o preset voltou como estava.");
            self->_notify();
        }
        finishRun(done);
    });
}

void ToneLibraryController::useNamNow(const ToneLibraryItem& item, std::function<void()> done) {
    QPointer<ToneLibraryController> self(this);
    // Copied now because `item` is a reference the caller may let go before the answer arrives.
    const QString name = qText(item.displayName);
    c_.useNam("lib:" + item.id, [self, name, done](bool ok) {
        if (!self) return;
        self->toast_ = ok ? QStringLiteral("Tocando agora no amplificador: %1. Para guardar: LIVE > Setup > Amplifier > "
                                           "MINHA BIBLIOTECA e salve o preset.")
                                .arg(name)
                          : QStringLiteral("O motor não carregou este NAM. O amp anterior continua tocando.");
        self->_notify();
        finishRun(done);
    });
}

void ToneLibraryController::useIrNow(const ToneLibraryItem& item, std::function<void()> done) {
    // Without a converted copy there is nothing to hand to the engine, so this finishes without a
    // message.
    if (!item.conversion) {
        finishRun(done);
        return;
    }
    QPointer<ToneLibraryController> self(this);
    const QString name = qText(item.displayName);
    c_.useIr("lib:" + item.id, [self, name, done](bool ok) {
        if (!self) return;
        self->toast_ =
            ok ? QStringLiteral("Tocando agora no gabinete: %1. Para guardar no preset, salve o preset no LIVE.").arg(name)
               : QStringLiteral("O motor não carregou o IR. Abra o LIVE com a interface ligada e tente de novo.");
        self->_notify();
        finishRun(done);
    });
}

void ToneLibraryController::dispose() {
    if (disposed_) return;
    // Set first, so nothing below notifies the page. If the library is still opening, `close`
    // finds none here, and the opening's answer sees this flag and closes it then.
    disposed_ = true;
    // The comparison goes before the library, since it looks up its file paths through it.
    dropCompare({});
    close();
    disconnect(this, &ToneLibraryController::changed, nullptr, nullptr);
}

void ToneLibraryController::close(std::function<void()> done) {
    // Moved out at once, so from here on the controller acts as closed, and edits are answered
    // that way, while the library may still be working through its queue.
    std::shared_ptr<ToneLibrary> library = std::move(library_);
    library_.reset();
    // The kept library stays open for the next page and the pack flows.
    if (!library || c_.keeper) {
        finishRun(done);
        return;
    }
    // The library is kept until its queue has run out and the lock is free, and let go on a later
    // turn: this answer runs inside an event of the library's own.
    library->close([library, done](ToneResult<ToneNothing>) mutable {
        // Posted to the application object because the controller may be gone by then. The empty
        // lambda only carries the last hold made here to a later turn of the event loop.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [keep = std::move(library)] {}, Qt::QueuedConnection);
        // Runs whether or not the closing succeeded; its result is not passed on.
        finishRun(done);
    });
}

}  // namespace tavrix
