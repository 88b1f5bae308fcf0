#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tavrix {

// One background thread that runs posted tasks one after another, in the order posted: the
// file work of one store. Tasks must not throw (an escaping exception is logged and dropped).
class SerialQueue {
public:
    explicit SerialQueue(std::string name);
    ~SerialQueue();  // runs what is still queued, then joins
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // [any thread]
    void post(std::function<void()> task);
    // [any thread, not from a task] Waits until every task posted before the call has run.
    void drain();
    // [any thread, not from a task] The same, for at most `limit`; false when tasks were still
    // pending or running then.
    bool drainFor(std::chrono::milliseconds limit);
    // [any thread] How many tasks have run to their end so far: a waiter tells a slow queue, whose
    // count keeps rising, from a stopped one.
    std::uint64_t finishedCount() const { return finished_.load(std::memory_order_relaxed); }

private:
    void run();

    std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> tasks_;
    bool running_ = false;
    bool stopping_ = false;
    std::atomic<std::uint64_t> finished_{0};
    std::thread thread_;
};

}  // namespace tavrix
