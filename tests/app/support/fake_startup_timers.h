/*
 * Keeps one-shot timers in a map ordered by due time and fires them only when the test moves the
 * clock.
 */
#pragma once

#include "core/startup/startup_sequence.h"

#include <QPointer>

#include <functional>
#include <map>

namespace tavrix::testing {

// Start-up time limits on a clock the test moves by hand.
class FakeStartupTimers final : public StartupTimers {
public:
    void singleShot(int ms, QObject* context, std::function<void()> fire) override {
        pending.insert({now + ms, Timer{QPointer<QObject>(context), std::move(fire)}});
    }
    void advanceTo(int t) {
        while (!pending.empty() && pending.begin()->first <= t) {
            auto it = pending.begin();
            now = it->first;
            // The timer leaves the map before it fires because its callback may start another: one
            // fired at 100 that asks for 50 more is due at 150, so advanceTo(200) runs both.
            Timer timer = std::move(it->second);
            pending.erase(it);
            if (timer.context) timer.fire();
        }
        now = t;
    }
    struct Timer {
        QPointer<QObject> context;
        std::function<void()> fire;
    };
    int now = 0;
    std::multimap<int, Timer> pending;
};

}  // namespace tavrix::testing
