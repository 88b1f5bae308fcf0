#pragma once

#include "core/state/provider.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QObject;

namespace tavrix {

class SerialQueue;

// One app's cabinet loads: the serial queue every cabinet manager of the app runs its file work
// on, and the id of the cabinet the engine took last. Answers come back to the UI thread in the
// order their file work was asked for, so the engine receives loads in request order (an older
// card's cabinet never lands after a newer one).
class TavrixCabinetIrLoads {
public:
    // File work: runs on the queue and gives the answer to run on the UI thread (may be empty).
    using Work = std::function<std::function<void()>()>;

    TavrixCabinetIrLoads();
    // Runs the file work still queued; its answers still arrive.
    ~TavrixCabinetIrLoads();
    TavrixCabinetIrLoads(const TavrixCabinetIrLoads&) = delete;
    TavrixCabinetIrLoads& operator=(const TavrixCabinetIrLoads&) = delete;

    // [UI thread] Queues `work`. Its answer runs through the app object, unless `context` (when
    // given) is gone by then; the work and the answer are let go on the UI thread, so whatever
    // they hold is never taken down on the queue's own thread.
    void post(QObject* context, Work work);
    // [UI thread, tests and benchmarks] Waits for the queued file work and delivers its answers.
    void waitForIdle();
    // [any thread] No file work queued or running, and every answer delivered or dropped. The
    // quit waits for it: file work left running would outlast the app's own objects.
    bool idle() const { return outstanding_->load() == 0; }
    // [any thread] Rises as file work ends and as answers arrive: a waiter tells slow work from
    // stopped work by it.
    std::uint64_t progress() const { return steps_->load(std::memory_order_relaxed); }

    // Id of the cabinet that the last successful load took; none before the first. [any thread]
    std::optional<QString> loadedId() const;
    // [UI thread] The engine took the cabinet of `id`.
    void noteLoaded(const QString& id);

private:
    // Work posted whose answer has not yet been delivered or dropped; answers in flight keep it.
    std::shared_ptr<std::atomic<int>> outstanding_;
    std::shared_ptr<std::atomic<std::uint64_t>> steps_;
    mutable std::mutex loadedMutex_;
    std::optional<QString> loadedId_;  // the UI thread writes; the mutex covers readers elsewhere
    // Made on first use; last, so its thread has ended before the rest goes.
    std::unique_ptr<SerialQueue> queue_;
};

// The app's cabinet loads. Kept; a test's container has its own.
extern const Provider<TavrixCabinetIrLoads> tavrixCabinetIrLoadsProvider;

}  // namespace tavrix
