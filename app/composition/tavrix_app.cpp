/*
 * Assembles the main window: it takes the router from the container, puts the shell in a
 * borderless layout and starts navigation last. The container must already have been given the
 * app's router.
 */
#include "composition/tavrix_app.h"

#include "composition/app_router_provider.h"
#include "design_system/shell/app_shell.h"
#include "design_system/tavrix_accessible.h"
#include "design_system/tavrix_keyboard_everywhere.h"
#include "features/tone_pack/presentation/tavrix_incoming_pack_gate.h"

#include <QVBoxLayout>

namespace tavrix {

TavrixApp::TavrixApp(ProviderContainer& container, QWidget* parent) : QWidget(parent) {
    // Before a screen reader first reads the window.
    installTavrixAccessibleWidgets();
    installTavrixKeyboardEverywhere();
    setWindowTitle(QString::fromUtf8(kTavrixAppTitle));
    setObjectName(QStringLiteral("tavrixPage"));
    setAttribute(Qt::WA_StyledBackground);
    setMinimumSize(kTavrixMinimumWidth, kTavrixMinimumHeight);
    router_ = container.read(appRouterProvider);
    AppRouter* router = router_.get();
    // Set before start(), so that the first page is wrapped as well. The lambda holds the
    // container by reference and the router by plain pointer, as a shared_ptr kept inside the
    // router would keep it alive forever.
    router_->setPageWrapper([&container, router](QWidget* page) -> QWidget* {
        return new TavrixIncomingPackGate(container, *router, page);
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    shell_ = new AppShell(*router_, this);
    layout->addWidget(shell_);
    router_->start();
}

TavrixApp::~TavrixApp() = default;

}  // namespace tavrix
