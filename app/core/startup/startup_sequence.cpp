/*
 * Runs steps in order, moving on when a step completes or its limit passes. startStep() marks a
 * step running, arms its timer and calls its start function; whichever of timer and completion
 * first finds it still running goes through advance() to the next index. Add every step before
 * run(), because startStep() holds a reference into steps_ while the step's function executes.
 */
#include "core/startup/startup_sequence.h"

#include <QTimer>

#include <cstdio>

namespace tavrix {

void EventLoopStartupTimers::singleShot(int ms, QObject* context, std::function<void()> fire) {
    QTimer::singleShot(ms, context, std::move(fire));
}

StartupSequence::StartupSequence(std::shared_ptr<StartupTimers> timers, QObject* parent)
    : QObject(parent), timers_(std::move(timers)) {}

void StartupSequence::addStep(QString name, int limitMs, Start start) {
    steps_.push_back(Step{std::move(name), limitMs, std::move(start), Outcome::pending});
}

void StartupSequence::run(Done finished) {
    finishedCallback_ = std::move(finished);
    current_ = 0;
    startStep(0);
}

void StartupSequence::startStep(size_t index) {
    if (index >= steps_.size()) {
        finished_ = true;
        if (finishedCallback_) finishedCallback_();
        return;
    }
    current_ = index;
    Step& step = steps_[index];
    step.outcome = Outcome::running;
    // A step may keep its callback longer than this object lives; the pointer then reads null and
    // the call does nothing.
    QPointer<StartupSequence> self(this);
    if (step.limitMs > 0) {
        timers_->singleShot(step.limitMs, this, [self, index] {
            if (self && self->steps_[index].outcome == Outcome::running) self->advance(index, Outcome::timedOut);
        });
    }
    // The completion may come at once, later on the UI thread, or after the limit.
    auto done = [self, index] {
        if (!self) return;
        Step& s = self->steps_[index];
        if (s.outcome == Outcome::running) {
            self->advance(index, Outcome::completed);
        } else if (s.outcome == Outcome::timedOut) {
            s.outcome = Outcome::completedLate;
        }
    };
    if (step.start) {
        step.start(done);
    } else {
        done();
    }
}

void StartupSequence::advance(size_t index, Outcome how) {
    steps_[index].outcome = how;
    if (how == Outcome::timedOut) {
        std::fprintf(stderr, "TAVRIX STARTUP: %s passou de %d ms; seguindo sem esperar\n",
                     qPrintable(steps_[index].name), steps_[index].limitMs);
    }
    startStep(index + 1);
}

}  // namespace tavrix
