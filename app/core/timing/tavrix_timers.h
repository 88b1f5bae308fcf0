#pragma once

#include <QObject>

#include <functional>

namespace tavrix {

// Periodic timers of the input devices and controllers; tests replace them with a clock they
// move by hand.
class TavrixTimers {
public:
    virtual ~TavrixTimers() = default;
    // Calls `fire` every `ms` milliseconds on the UI thread until `context` is destroyed.
    virtual void every(int ms, QObject* context, std::function<void()> fire) = 0;
};

class EventLoopTimers final : public TavrixTimers {
public:
    void every(int ms, QObject* context, std::function<void()> fire) override;
};

}  // namespace tavrix
