#pragma once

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
class PreferenceStore;

// What the gate reaches outside itself; tests replace members and put the defaults back with
// `reset`. [UI thread]
struct TavrixIncomingPackGateSeams {
    std::function<std::optional<QString>()> take;                       // tavrixTakeIncomingPack
    std::function<void(QWidget* context, const QString& path)> runFlow;  // unset: the import flow
    std::function<void(const QString& line)> log;

    static TavrixIncomingPackGateSeams& current();
    static void reset();
};

// The gate's state, one per router, so it outlives the page wrappers the router replaces: the
// pending pack, the timer that tries every 500 ms, and the busy and warned flags.
class TavrixIncomingPackGateState : public QObject {
    Q_OBJECT
public:
    // The router's state, made and started on first use; the import flow writes the user presets
    // of `preferences` (the one given on first use).
    static TavrixIncomingPackGateState& of(AppRouter& router, std::shared_ptr<PreferenceStore> preferences = {});
    ~TavrixIncomingPackGateState() override;

    std::optional<QString> pending() const { return pending_; }
    bool busy() const { return busy_; }
    bool warned() const { return warned_; }
    bool timerRunning() const;

    void _fetch();
    void _tryRun();

private:
    TavrixIncomingPackGateState(AppRouter& router, std::shared_ptr<PreferenceStore> preferences);
    void _warnOnLive();
    bool onOneOfThePackPages() const;

    AppRouter& router_;
    std::shared_ptr<PreferenceStore> preferences_;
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
    // A null child becomes an empty box of zero size. `preferences`: the app's store, which an
    // imported pack's presets go to.
    TavrixIncomingPackGate(AppRouter& router, std::shared_ptr<PreferenceStore> preferences, QWidget* child,
                           QWidget* parent = nullptr);

    QWidget* child() const { return child_; }

private:
    AppRouter& router_;
    QWidget* child_ = nullptr;
};

}  // namespace tavrix
