#pragma once

#include "core/timing/tavrix_timers.h"

#include <QPointer>

#include <functional>
#include <vector>

namespace tavrix::testing {

// Periodic timers on a clock the test moves by hand; each fires at every multiple of its period.
class FakeTimers final : public TavrixTimers {
public:
    void every(int ms, QObject* context, std::function<void()> fire) override {
        timers.push_back(Timer{ms, now + ms, QPointer<QObject>(context), std::move(fire)});
    }
    // Fires every timer due up to now + ms, in time order (earlier-started first on ties).
    void advance(int ms) {
        const long long end = now + ms;
        for (;;) {
            Timer* next = nullptr;
            for (auto& t : timers) {
                if (t.context && t.due <= end && (next == nullptr || t.due < next->due)) next = &t;
            }
            if (next == nullptr) break;
            now = next->due;
            next->due += next->period;
            auto fire = next->fire;  // the vector may grow while it runs
            fire();
        }
        now = end;
    }
    int count() const {
        int n = 0;
        for (const auto& t : timers) n += t.context ? 1 : 0;
        return n;
    }

    struct Timer {
        int period;
        long long due;
        QPointer<QObject> context;
        std::function<void()> fire;
    };
    long long now = 0;
    std::vector<Timer> timers;
};

}  // namespace tavrix::testing
