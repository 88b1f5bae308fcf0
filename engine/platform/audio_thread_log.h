#pragma once
// Diagnostic lines written on the audio thread reach standard error through a writer thread: the
// audio thread formats into a fixed buffer and queues the text without a lock, allocation or I/O,
// and never blocks on a full pipe.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/realtime_line_queue.h"

namespace tavrix::platform {

class AudioThreadLog {
public:
    static constexpr size_t kCapacity = 1024;
    static constexpr size_t kLineBytes = 512;

    // [any thread] The process-wide log; made when the library loads, never destroyed.
    static AudioThreadLog& instance();

    // [audio thread] Queues text as it is (a line carries its own line feed); dropped and counted
    // when the queue is full.
    void write(const char* text);

    // [control thread] Every line queued before the call has been written to standard error,
    // whether or not a writer thread runs.
    void flush();
    // [any thread] Lines dropped because the queue was full, since the process started.
    uint64_t droppedLines() const { return queue_.dropped(); }
    // [any thread] Lines queued (written or waiting) since the process started.
    uint64_t queuedLines() const { return queue_.pushed(); }
    // [control thread] Test seam: the writer thread takes nothing while held (flush still writes).
    void holdWriter(bool hold);
    // [any thread] Whether a writer thread runs now.
    bool writerRunning();

    // [control thread] Keeps the writer thread running while it lives: the first one starts it,
    // the last one's destruction writes what is left and joins it. Held by whatever may log from
    // an audio thread (the graph, the amp node).
    class Use {
    public:
        Use() { instance().acquire(); }
        Use(const Use&) : Use() {}
        Use& operator=(const Use&) { return *this; }
        ~Use() { instance().release(); }
    };

    // [control thread] Writes what is left and joins the writer for good; the library's unload.
    void shutdown();

    AudioThreadLog(const AudioThreadLog&) = delete;
    AudioThreadLog& operator=(const AudioThreadLog&) = delete;

private:
    AudioThreadLog() = default;
    ~AudioThreadLog() = default;
    void acquire();
    void release();
    void writerLoop(uint64_t generation);
    void writePending();  // writeMutex_ held

    RealtimeLineQueue<kCapacity, kLineBytes, 1> queue_;
    std::mutex writeMutex_;  // one writer of standard error at a time, so flush sees finished lines
    std::mutex mutex_;
    std::condition_variable cv_;
    std::thread writer_;
    int users_ = 0;
    uint64_t generation_ = 0;
    bool hold_ = false;
    bool shutDown_ = false;
};

// [audio thread] printf-style into a 512-byte buffer (511 characters survive), then queued.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void audioThreadLine(const char* format, ...);

}  // namespace tavrix::platform
