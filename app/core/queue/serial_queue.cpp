/*
 * Runs posted closures one at a time on a single worker thread. post() appends under mutex_ and
 * wakes run(), which takes the front task, releases the lock while it executes, and signals idle_
 * once the deque is empty; drain() and drainFor() wait on that signal.
 */
#include "core/queue/serial_queue.h"

#include <cstdio>
#include <exception>

namespace tavrix {

// thread_ is the last member declared, so the mutex, conditions and deque that run() uses already
// exist when the worker starts.
SerialQueue::SerialQueue(std::string name) : name_(std::move(name)), thread_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void SerialQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void SerialQueue::drain() {
    std::unique_lock lock(mutex_);
    // A task being executed has already left tasks_, so an empty deque alone would let the wait
    // end too early.
    idle_.wait(lock, [this] { return tasks_.empty() && !running_; });
}

bool SerialQueue::drainFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return tasks_.empty() && !running_; });
}

void SerialQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) break;  // stopping with nothing left
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        running_ = true;
        lock.unlock();
        try {
            if (task) task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "TAVRIX FILA %s: tarefa falhou: %s\n", name_.c_str(), e.what());
        } catch (...) {
            std::fprintf(stderr, "TAVRIX FILA %s: tarefa falhou\n", name_.c_str());
        }
        // A task that threw is counted too.
        finished_.fetch_add(1, std::memory_order_relaxed);
        lock.lock();
        running_ = false;
        if (tasks_.empty()) idle_.notify_all();
    }
    running_ = false;
    idle_.notify_all();
}

}  // namespace tavrix
