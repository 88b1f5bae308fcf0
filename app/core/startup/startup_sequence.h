#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

namespace tavrix {

// Where the start-up takes its time limits from: the event loop's timers in the app, a clock the
// test advances by hand in tests.
class StartupTimers {
public:
    virtual ~StartupTimers() = default;
    // Calls `fire` once after `ms` milliseconds, on the UI thread, unless `context` is gone.
    virtual void singleShot(int ms, QObject* context, std::function<void()> fire) = 0;
};

class EventLoopStartupTimers final : public StartupTimers {
public:
    void singleShot(int ms, QObject* context, std::function<void()> fire) override;
};

// The app's start-up: steps run one after another on the UI thread without blocking it. A step
// is started with a completion callback; the next step starts when it completes or when its
// time limit passes, whichever comes first. A step that overran keeps running to its own end;
// nothing waits for it or cancels it.
class StartupSequence : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void()>;
    using Start = std::function<void(Done done)>;

    explicit StartupSequence(std::shared_ptr<StartupTimers> timers = std::make_shared<EventLoopStartupTimers>(),
                             QObject* parent = nullptr);

    // limitMs <= 0: no limit.
    void addStep(QString name, int limitMs, Start start);
    void run(Done finished);

    bool isFinished() const { return finished_; }

    enum class Outcome { pending, running, completed, timedOut, completedLate };
    Outcome outcome(int index) const { return steps_.at(static_cast<size_t>(index)).outcome; }

private:
    struct Step {
        QString name;
        int limitMs = 0;
        Start start;
        Outcome outcome = Outcome::pending;
    };
    void startStep(size_t index);
    void advance(size_t index, Outcome how);

    std::shared_ptr<StartupTimers> timers_;
    std::vector<Step> steps_;
    size_t current_ = 0;
    bool finished_ = false;
    Done finishedCallback_;
};

}  // namespace tavrix
