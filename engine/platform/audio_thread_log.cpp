#include "platform/audio_thread_log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <system_error>

namespace tavrix::platform {

namespace {

// Made at load, so the audio thread's first line never runs the constructor; joined at unload.
struct UnloadJoin {
    UnloadJoin() { AudioThreadLog::instance(); }
    ~UnloadJoin() { AudioThreadLog::instance().shutdown(); }
};
const UnloadJoin unloadJoin;

// Short enough that a line reaches the terminal without a visible lag; the audio thread cannot
// wake the writer, as notifying takes a system call.
constexpr auto kPollInterval = std::chrono::milliseconds(50);

}  // namespace

AudioThreadLog& AudioThreadLog::instance() {
    // Built in the module's own storage and never destroyed: a handle released after the unload
    // join still finds the log, and unloading the library takes the memory with it.
    alignas(AudioThreadLog) static unsigned char storage[sizeof(AudioThreadLog)];
    static AudioThreadLog* log = new (storage) AudioThreadLog();
    return *log;
}

void AudioThreadLog::write(const char* text) { queue_.push(text); }

void AudioThreadLog::writePending() {
    const size_t taken = queue_.drain([](const char*, const char* text) { std::fputs(text, stderr); });
    if (taken > 0) std::fflush(stderr);
}

void AudioThreadLog::flush() {
    std::lock_guard<std::mutex> lk(writeMutex_);
    writePending();
}

void AudioThreadLog::holdWriter(bool hold) {
    // Taken first so that the writer is not between two lines when the hold starts.
    std::lock_guard<std::mutex> wl(writeMutex_);
    std::lock_guard<std::mutex> lk(mutex_);
    hold_ = hold;
}

bool AudioThreadLog::writerRunning() {
    std::lock_guard<std::mutex> lk(mutex_);
    return writer_.joinable();
}

void AudioThreadLog::acquire() {
    std::lock_guard<std::mutex> lk(mutex_);
    ++users_;
    if (users_ != 1 || shutDown_ || writer_.joinable()) return;
    try {
        writer_ = std::thread([this, g = generation_] { writerLoop(g); });
    } catch (const std::system_error&) {
        // Without a writer the lines wait in the queue (and later ones are dropped) until a flush.
    }
}

void AudioThreadLog::release() {
    std::thread finished;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        if (users_ > 0) --users_;
        if (users_ > 0) return;
        ++generation_;
        finished = std::move(writer_);
    }
    cv_.notify_all();
    if (finished.joinable()) finished.join();
}

void AudioThreadLog::shutdown() {
    std::thread finished;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        shutDown_ = true;
        ++generation_;
        finished = std::move(writer_);
    }
    cv_.notify_all();
    if (finished.joinable()) finished.join();
    flush();
}

void AudioThreadLog::writerLoop(uint64_t generation) {
    // A later generation means this writer was released; one started after it runs on its own.
    for (;;) {
        bool stopping;
        {
            std::unique_lock<std::mutex> lk(mutex_);
            cv_.wait_for(lk, kPollInterval, [&] { return generation_ != generation; });
            stopping = generation_ != generation;
        }
        {
            std::lock_guard<std::mutex> wl(writeMutex_);
            bool held;
            {
                std::lock_guard<std::mutex> lk(mutex_);
                held = hold_;
            }
            if (!held || stopping) writePending();
        }
        if (stopping) return;
    }
}

void audioThreadLine(const char* format, ...) {
    char buffer[AudioThreadLog::kLineBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    AudioThreadLog::instance().write(buffer);
}

}  // namespace tavrix::platform
