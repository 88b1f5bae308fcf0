/*
 * Puts the tone library page together and saves clones through it. The constructor asks the rig
 * for the controller's collaborators, lets the seams override some of them, then creates the
 * controller, the view over it, and opens. For cloning, the page hands the tone match page a
 * callback that previews the recorded file and then commits it or settles on an item already
 * stored. These steps answer later, so each callback checks that the page still exists before
 * touching it.
 */
#include "features/tone_library/presentation/tone_library_screen.h"

#include "core/prefs/preference_store.h"
#include "core/router/app_router.h"
#include "core/shell/tavrix_page_stack.h"
#include "engine/tavrix_engine_bridge.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/tone_library/application/tone_clone_save.h"
#include "features/tone_library/domain/tone_library_errors.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "features/tone_library/infrastructure/tone_library_kept.h"
#include "features/tone_library/presentation/tone_file_reveal.h"

#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavrix {

namespace {

std::exception_ptr toneFailure(const std::string& message) {
    return std::make_exception_ptr(ToneLibraryException(message));
}

}  // namespace

ToneLibraryScreen::ToneLibraryScreen(ProviderContainer& container, const ToneLibraryRig& rig, ToneLibraryScreenSeams seams,
                                     QWidget* parent)
    : QWidget(parent), container_(container), seams_(std::move(seams)) {
    setObjectName(QStringLiteral("tavrixPage"));
    // A QWidget subclass paints its stylesheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    // The bridge lives while the page is shown, so plays and the restore after A/B reach one engine.
    bridgeWatch_ = container_.watch(tavrixEngineBridgeProvider);
    ProviderContainer* containerPtr = &container_;
    // Reads the bridge at each call instead of holding one, and captures the container rather than
    // the page.
    auto bridge = [containerPtr] { return containerPtr->read(tavrixEngineBridgeProvider); };
    auto reveal = seams_.reveal ? seams_.reveal : [](const QString& path) { toneRevealPath(path, toneDesktopRevealPorts()); };
    ToneLibraryController::Collaborators c = rig(container_, bridge, reveal);
    // The app's library is opened once and kept; a page of its own is only for tests that ask.
    if (seams_.openLibrary) {
        c.openLibrary = seams_.openLibrary;
    } else {
        c.keeper = container_.read(toneLibraryKeeperProvider);
    }
    // An optional, so that a seam of false still overrides the rig while an unset one leaves its
    // value alone.
    if (seams_.probeAvailable) c.probeAvailable = *seams_.probeAvailable;
    controller_ = std::make_unique<ToneLibraryController>(std::move(c));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    view_ = new ToneLibraryView(controller_.get(), [this] { openCloning(); }, seams_.pickers, this);
    connect(view_->backButton(), &QToolButton::clicked, this, [this] { tavrixPopPage(this); });
    column->addWidget(view_);
    // Opened last, when the view is already there to hear what the controller reports.
    controller_->open();
}

ToneLibraryScreen::~ToneLibraryScreen() {
    // The view goes first: it listens to the controller.
    delete view_;
    view_ = nullptr;
    controller_->dispose();
}

void ToneLibraryScreen::openCloning() {
    if (seams_.openCloning) return seams_.openCloning(this);
    // The clone is saved through this page, which stays under the tone match page while it is open.
    QPointer<ToneLibraryScreen> self(this);
    // The answer carries either the item's id with an empty text, or no id and the reason.
    ToneMatchSaveClone saveClone = [self](const QString& path, std::function<void(ToneMatchSaveAnswer)> done) {
        if (!self) return done({std::nullopt, QStringLiteral("Biblioteca fechada.")});
        self->_importClone(path, [done](ToneResult<std::string> saved) {
            if (saved.ok()) return done({QString::fromStdString(saved.value()), QString()});
            done({std::nullopt, QString::fromStdString(saved.errorText())});
        });
    };
    container_.read(appRouterProvider)->push(this, QStringLiteral("/tone-match"), std::move(saveClone));
}

void ToneLibraryScreen::_importClone(const QString& path, ToneReply<std::string> done) {
    const auto library = controller_->library();
    if (!library) return done(ToneResult<std::string>::failure(toneFailure("Biblioteca fechada.")));
    QPointer<ToneLibraryScreen> self(this);
    // Held weakly, so a pending preview does not keep the library alive by itself; if it is gone
    // by then, the answer is the closed-library failure.
    std::weak_ptr<ToneLibrary> weak = library;
    library->preview(QStringList{path}, [self, weak, done](ToneResult<std::vector<ToneImportCandidate>> previewed) {
        if (!previewed.ok()) return done(ToneResult<std::string>::failure(previewed.error()));
        const auto& candidates = previewed.value();
        if (candidates.empty()) return done(ToneResult<std::string>::failure(toneFailure("O arquivo do clone não foi analisado.")));
        const ToneImportCandidate first = candidates.front();
        const auto reason = first.blockReason();
        auto library = weak.lock();
        if (!self || !library) return done(ToneResult<std::string>::failure(toneFailure("Biblioteca fechada.")));
        if (!reason) {
            library->commit({first}, false, [self, done](ToneResult<std::vector<ToneImportOutcome>> committed) {
                if (!committed.ok()) return done(ToneResult<std::string>::failure(committed.error()));
                const auto& outcomes = committed.value();
                // Success needs an outcome that is imported and has an id; otherwise the first
                // outcome's message becomes the error.
                if (!outcomes.empty() && outcomes.front().status == ToneImportStatus::imported && outcomes.front().id) {
                    const std::string id = *outcomes.front().id;
                    // The clone is already stored here, so a closed page only skips the selection
                    // and the caller still gets the id.
                    if (self) self->controller_->select(id);
                    return done(ToneResult<std::string>::success(id));
                }
                done(ToneResult<std::string>::failure(
                    toneFailure(outcomes.empty() ? std::string("O arquivo do clone não foi analisado.") : outcomes.front().message)));
            });
            return;
        }
        // A blocked candidate that names a duplicate counts as saved: the existing item is
        // selected and its id returned. Only a block without a duplicate fails with its reason.
        if (first.duplicateId) {
            self->controller_->select(*first.duplicateId);
            return done(ToneResult<std::string>::success(*first.duplicateId));
        }
        done(ToneResult<std::string>::failure(toneFailure(*reason)));
    });
}

}  // namespace tavrix
