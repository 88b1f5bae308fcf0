#pragma once

#include "core/state/provider.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace tavrix {

class AppRouter;
class ProviderContainer;

// What the gate reaches outside itself. [UI thread]
struct TavrixIncomingPackGateSeams {
    std::function<std::optional<QString>()> take;                       // tavrixTakeIncomingPack
    // The import flow, over the container the gate was made with.
    std::function<void(ProviderContainer& container, QWidget* context, const QString& path)> runFlow;
    std::function<void(const QString& line)> log;
};

// The seams the gate of a container uses: the shell's handed-over pack, the import flow and the
// console. Kept; a test replaces members of its own container's value.
extern const Provider<TavrixIncomingPackGateSeams> tavrixIncomingPackGateSeamsProvider;

// The gate's state, one per router, so it outlives the page wrappers the router replaces: the
// pending pack, the timer that tries every 500 ms, and the busy and warned flags. The flow runs
// through `container`, which outlives the router.
class TavrixIncomingPackGateState : public QObject {
    Q_OBJECT
public:
    // The router's state, made and started on first use; its flows reach `container`'s services.
    static TavrixIncomingPackGateState& of(ProviderContainer& container, AppRouter& router);
    ~TavrixIncomingPackGateState() override;

    std::optional<QString> pending() const { return pending_; }
    bool busy() const { return busy_; }
    bool warned() const { return warned_; }
    bool timerRunning() const;

    void _fetch();
    void _tryRun();

private:
    TavrixIncomingPackGateState(ProviderContainer& container, AppRouter& router);
    void _warnOnLive();
    bool onOneOfThePackPages() const;

    ProviderContainer& container_;
    AppRouter& router_;
    QTimer* timer_ = nullptr;
    std::optional<QString> pending_;
    bool busy_ = false;
    bool warned_ = false;
    QMetaObject::Connection subscription_;
    QMetaObject::Connection routeListener_;
};

// Put around every routed page by the root view: shows the child unchanged, and through the
// router's gate state opens the import flow for a pack handed over from outside, on the profile,
// Studio Deck or settings page only; on the Live page it only tells the player a pack waits.
class TavrixIncomingPackGate : public QWidget {
    Q_OBJECT
public:
    // A null child becomes an empty box of zero size.
    TavrixIncomingPackGate(ProviderContainer& container, AppRouter& router, QWidget* child, QWidget* parent = nullptr);

    QWidget* child() const { return child_; }

private:
    AppRouter& router_;
    QWidget* child_ = nullptr;
};

}  // namespace tavrix
