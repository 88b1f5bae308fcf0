#pragma once
// The engine's diagnostic log: rotating files in the local application data folder, written by a
// writer thread, fed by any thread without waiting for the disk.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/realtime_line_queue.h"

namespace tavrix::dsp::platform::windows {

class DiagnosticLog {
public:
    static constexpr size_t kMaxQueuedLines = 4096;
    static constexpr int32_t kFileLimitBytes = 3 * 1024 * 1024;
    static constexpr size_t kMaxArchives = 300;
    static constexpr size_t kAudioSlots = 1024;
    static constexpr size_t kLineBytes = 512;

    // [any thread] The process-wide log, created on first use, never destroyed.
    static DiagnosticLog& instance();

    // [control thread] A further log, for tests: over dataRoot (standing in for the local
    // application data folder), or over the known folder when none is given. Never destroyed.
    static DiagnosticLog* createForTest(const std::optional<std::filesystem::path>& dataRoot);

    // [any thread] Queues one line (time prefix added here); drops it when 4096 lines wait.
    void write(const char* text);
    // [audio thread] Hands a finished driver line to the writer thread through a preallocated
    // lock-free ring; the writer sends it the three ways logDriverLine does. Dropped and counted
    // when full.
    void writeFromAudioThread(const char* text);
    // [any thread] Audio-thread lines dropped because the ring was full.
    uint64_t droppedAudioLines() const { return audioRing_->dropped(); }

    // [any thread] Folder of the log files (UTF-8), empty when the known folder was not found.
    std::string folderUtf8() const { return folderUtf8_; }
    // [any thread] Path of tavrix_audio.log (UTF-8), or empty.
    std::string logPathUtf8() const;

    // Test seams. [control thread]
    void waitIdle();                // every line queued so far has been written and flushed
    void holdWriter(bool hold);     // the writer takes nothing while held

    DiagnosticLog(const DiagnosticLog&) = delete;
    DiagnosticLog& operator=(const DiagnosticLog&) = delete;

private:
    explicit DiagnosticLog(std::optional<std::filesystem::path> dataRoot);
    ~DiagnosticLog() = default;
    void archivePreviousRun();
    void writerLoop();
    void writeToFile(const char* prefix, const char* text);
    size_t drainAudioRing();  // lines taken

    std::filesystem::path folder_;
    std::string folderUtf8_;
    std::FILE* file_ = nullptr;
    int32_t bytesWritten_ = 0;

    std::mutex mutex_;
    std::condition_variable cv_;
    std::condition_variable idleCv_;
    std::deque<std::string> queue_;
    std::deque<std::string> batch_;  // writer thread; swapped with queue_ so an idle wake allocates nothing
    bool hold_ = false;
    uint64_t queuedCount_ = 0;     // lines accepted (mutex)
    uint64_t writtenCount_ = 0;    // lines written (mutex)
    bool wakeRequested_ = false;

    // Audio-thread lines, with their time prefix.
    std::unique_ptr<tavrix::platform::RealtimeLineQueue<kAudioSlots, kLineBytes, 32>> audioRing_;
    uint64_t ringTaken_ = 0;        // mutex
};

// [any thread] Formats into 512 bytes (511 characters survive) and sends the line to the
// debugger output followed by "\n", to standard error as "[TAVRIX_WIN] %s\n" and to the log.
// On the audio thread the same three writes are done by the log's writer thread.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void logDriverLine(const char* format, ...);

// [any thread] The app's note: "APP %s" the same three ways; CR and LF become blanks and the
// text is cut on a UTF-8 character boundary. Null is ignored.
void logAppNote(const char* text);

// [any thread] UTF-8 path of the current log file, or empty.
std::string diagnosticLogPath();

// [audio thread] Marks the calling thread as an audio thread for logDriverLine.
void markAudioThread(bool isAudioThread);

}  // namespace tavrix::dsp::platform::windows
