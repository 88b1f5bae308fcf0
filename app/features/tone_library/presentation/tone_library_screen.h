#pragma once

#include "core/state/provider_container.h"
#include "features/tone_library/application/tone_library_controller.h"
#include "features/tone_library/presentation/tone_library_view.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace tavrix {

class PreferenceStore;
class TavrixEngineBridge;
class ToneLibraryIrSource;

// What tests and benchmarks replace: the library's opening (a temporary root, fake analysis; a
// library of the page's own, closed when it goes), the reveal, the pickers and the page the clone
// action opens. Unset members take the app's own: the container's kept library
// (toneLibraryKeeperProvider).
struct ToneLibraryScreenSeams {
    std::function<void(ToneReply<std::shared_ptr<ToneLibrary>>)> openLibrary;
    std::function<void(const QString&)> reveal;
    std::optional<bool> probeAvailable;
    ToneLibraryPickers pickers;
    std::function<void(QWidget* from)> openCloning;
};

// What the page's opener hands it: the controller's collaborators over the rig (the A/B engine
// port, the "use now" actions over a cabinet manager, the library's opening), built from the
// page's container (its preference store, tone library catalogue and cabinet loads), the bridge
// the page keeps alive, and the reveal. The app's own is toneLibraryRig.
using ToneLibraryRig = std::function<ToneLibraryController::Collaborators(
    ProviderContainer& container, std::function<std::shared_ptr<TavrixEngineBridge>()> bridge,
    std::function<void(const QString&)> reveal)>;

// The tone library page, pushed from the settings page. It builds the controller over the rig (the
// engine bridge it keeps alive while shown and the rig's collaborators), takes the kept library
// (or starts its first opening without waiting), and disposes the controller when it goes, which
// puts the rig back from a comparison and leaves the library open for the next page. [UI thread]
class ToneLibraryScreen : public QWidget {
    Q_OBJECT

public:
    ToneLibraryScreen(ProviderContainer& container, const ToneLibraryRig& rig, ToneLibraryScreenSeams seams = {},
                      QWidget* parent = nullptr);
    ~ToneLibraryScreen() override;

    ToneLibraryController* controller() const { return controller_.get(); }
    ToneLibraryView* view() const { return view_; }

    // Saves a clone WAV into the library and selects it; answers the item's id, or fails with a
    // ToneLibraryException carrying the reason.
    void _importClone(const QString& path, ToneReply<std::string> done);

private:
    void openCloning();

    ProviderContainer& container_;
    ProviderSubscription bridgeWatch_;
    ToneLibraryScreenSeams seams_;
    std::unique_ptr<ToneLibraryController> controller_;
    ToneLibraryView* view_ = nullptr;
};

}  // namespace tavrix
