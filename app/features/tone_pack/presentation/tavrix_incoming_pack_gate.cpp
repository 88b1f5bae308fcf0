/*
 * Carries a pack path handed over from outside to the import flow once a page that allows it is
 * showing. The arrival signal, and one look after start, lead to _fetch(), which keeps the path in
 * pending_ and starts a repeating timer; that timer and page changes both call _tryRun(). On a
 * pack page this opens the flow, on the Live page it shows one notice per pack, and elsewhere the
 * path just waits. busy_ keeps a second flow from opening inside the event loops of the first.
 */
#include "features/tone_pack/presentation/tavrix_incoming_pack_gate.h"

#include "core/logging/tavrix_console_log.h"
#include "core/platform/shell_incoming_pack.h"
#include "core/router/app_router.h"
#include "core/state/provider_container.h"
#include "page_kit/tavrix_pack_flows.h"
#include "page_kit/tavrix_pack_snack_bar.h"

#include <QTimer>
#include <QVBoxLayout>

namespace tavrix {

namespace {

// The tick covers what no page change announces: a pack that arrives while a flow is running opens
// at the next tick after that flow ends, about 500 ms at the latest.
constexpr int kGateTickMs = 500;
constexpr int kGateWarningMs = 60000;
const char* const kGateStateName = "tavrixIncomingPackGateState";

}  // namespace

const Provider<TavrixIncomingPackGateSeams> tavrixIncomingPackGateSeamsProvider(
    "tavrixIncomingPackGateSeamsProvider", ProviderLifetime::keepAlive, [](ProviderRef&) {
        auto s = std::make_shared<TavrixIncomingPackGateSeams>();
        s->take = [] { return tavrixTakeIncomingPack(); };
        s->runFlow = [](ProviderContainer& container, QWidget* context, const QString& path) {
            tavrixImportPackFlow(container, context, path);
        };
        s->log = [](const QString& line) { tavrixConsoleLog(line); };
        return s;
    });

TavrixIncomingPackGateState& TavrixIncomingPackGateState::of(ProviderContainer& container, AppRouter& router) {
    // Found by the object name and parent the constructor sets, so a later call gets the same
    // object and its `container` argument goes unused.
    auto* state = router.findChild<TavrixIncomingPackGateState*>(QString::fromLatin1(kGateStateName),
                                                                  Qt::FindDirectChildrenOnly);
    if (!state) state = new TavrixIncomingPackGateState(container, router);
    return *state;
}

TavrixIncomingPackGateState::TavrixIncomingPackGateState(ProviderContainer& container, AppRouter& router)
    : QObject(&router), container_(container), router_(router) {
    setObjectName(QString::fromLatin1(kGateStateName));
    subscription_ = connect(&tavrixIncomingPackSignal(), &TavrixIncomingPackSignal::arrived, this,
                            &TavrixIncomingPackGateState::_fetch);
    routeListener_ = connect(&router_, &AppRouter::pageChanged, this, [this] { _tryRun(); });
    // After the first frame: the page is on screen before anything is asked.
    QTimer::singleShot(0, this, &TavrixIncomingPackGateState::_fetch);
}

TavrixIncomingPackGateState::~TavrixIncomingPackGateState() {
    // Works on the stored handles and not on router_, whose own destructor has already run when it
    // deletes this child.
    disconnect(subscription_);
    disconnect(routeListener_);
    if (timer_) timer_->stop();
}

bool TavrixIncomingPackGateState::timerRunning() const { return timer_ && timer_->isActive(); }

void TavrixIncomingPackGateState::_fetch() {
    const auto seams = container_.read(tavrixIncomingPackGateSeamsProvider);
    const auto path = seams->take ? seams->take() : std::nullopt;
    if (seams->log) seams->log(QStringLiteral("TAVRIX PACK: recebido=") + (path ? *path : QStringLiteral("null")));
    if (!path) return;
    // The newest pack wins: a path still waiting is replaced, and clearing warned_ gives the new
    // one its own notice on the Live page.
    pending_ = *path;
    warned_ = false;
    if (timer_) timer_->deleteLater();
    timer_ = new QTimer(this);
    timer_->setInterval(kGateTickMs);
    connect(timer_, &QTimer::timeout, this, [this, timer = timer_] {
        // deleteLater() leaves a replaced timer alive until the event loop gets to it, so a late
        // tick from it must not act on its successor.
        if (timer != timer_) return;
        if (!pending_) {
            timer_->stop();
            timer_->deleteLater();
            timer_ = nullptr;
            return;
        }
        _tryRun();
    });
    timer_->start();
    _tryRun();
}

bool TavrixIncomingPackGateState::onOneOfThePackPages() const {
    const QString at = router_.matchedLocation();
    return at.startsWith(QStringLiteral("/profile")) || at.startsWith(QStringLiteral("/studio")) ||
           at.startsWith(QStringLiteral("/settings"));
}

void TavrixIncomingPackGateState::_tryRun() {
    if (!pending_ || busy_) return;
    if (router_.matchedLocation().startsWith(QStringLiteral("/live"))) {
        _warnOnLive();
        return;
    }
    if (!onOneOfThePackPages()) return;
    // Ticks and page changes can queue several of these calls before one runs, and the page may
    // change meanwhile, so every condition is tested again inside.
    QTimer::singleShot(0, this, [this] {
        QWidget* context = router_.currentPage();
        if (!pending_ || busy_ || !context || !onOneOfThePackPages()) return;
        const QString path = *pending_;
        // Cleared before the flow starts: its event loops can run _fetch(), and clearing
        // afterwards would drop a pack that arrived during the import.
        pending_.reset();
        busy_ = true;
        const auto seams = container_.read(tavrixIncomingPackGateSeamsProvider);
        if (seams->log) seams->log(QStringLiteral("TAVRIX PACK: abrindo prévia de ") + path);
        TavrixPackSnackBar::hideIn(context);
        // The flow runs its dialogs in their own event loops; it has ended when this returns.
        if (seams->runFlow) seams->runFlow(container_, context, path);
        busy_ = false;
    });
}

void TavrixIncomingPackGateState::_warnOnLive() {
    if (warned_) return;
    QTimer::singleShot(0, this, [this] {
        QWidget* context = router_.currentPage();
        if (!context || !pending_ || warned_) return;
        // Set only once there is a page to show the notice on, so a try without one leaves the
        // next tick free to warn.
        warned_ = true;
        const auto seams = container_.read(tavrixIncomingPackGateSeamsProvider);
        if (seams->log) seams->log(QStringLiteral("TAVRIX PACK: aviso na tela LIVE"));
        // The notice's button may be pressed after the router is gone; the QPointer is null by
        // then. Going to the profile page fires pageChanged, which opens the waiting pack.
        QPointer<AppRouter> router(&router_);
        TavrixPackSnackBar::show(
            context, QStringLiteral("Som da TAVRIX recebido. Toque em VER para importar (o som de agora não muda)."),
            kGateWarningMs, QStringLiteral("VER"),
            [router] {
                if (router) router->go(QStringLiteral("/profile"));
            },
            true);
    });
}

TavrixIncomingPackGate::TavrixIncomingPackGate(ProviderContainer& container, AppRouter& router, QWidget* child,
                                               QWidget* parent)
    : QWidget(parent), router_(router) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child == nullptr) {
        child = new QWidget(this);
        child->setFixedSize(0, 0);
    }
    child_ = child;
    layout->addWidget(child_);
    // Called for its effect: the first gate of a router creates the state, later ones find it
    // running.
    TavrixIncomingPackGateState::of(container, router_);
}

}  // namespace tavrix
