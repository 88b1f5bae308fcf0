/*
 * Takes log lines from ordinary threads through a mutex-guarded queue and from marked audio
 * threads through a ring, and lets one detached writer thread put both into the file. Ordinary
 * callers send their line to the debugger and standard error themselves; for audio threads the
 * writer does that too. Opening a log first archives the previous run's files, then renames or
 * removes them, and only then starts a fresh file and the writer. The file handle and byte count
 * belong to the writer from then on, while the queue, the counters and the hold and wake flags are
 * shared under the mutex.
 */
#include "platform/windows/diagnostic_log.h"

#include "platform/windows/wide_text.h"
#include "platform/windows/win_api.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdarg>
#include <ctime>
#include <thread>
#include <vector>

namespace tavrix::dsp::platform::windows {
namespace fs = std::filesystem;

namespace {

// Set per thread by markAudioThread; it decides whether a line goes through the ring or through
// the locking path.
thread_local bool tlsAudioThread = false;

constexpr char kLimitLine[] = "[LOG] limite de tamanho atingido, continua em tavrix_audio_continuacao.log\n";
static_assert(sizeof(kLimitLine) - 1 == 75, "the limit line is 75 bytes");

// Going through u8string makes the path decode the bytes as UTF-8; a plain char string would be
// read in the Windows ANSI code page.
fs::path pathFromUtf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }
std::string utf8OfPath(const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

std::FILE* openTruncated(const fs::path& p) {
#if defined(_WIN32)
    return _wfopen(p.c_str(), L"wb");
#else
    return std::fopen(p.c_str(), "wb");
#endif
}

// Yields 13 characters including the trailing blank, such as "09:05:07.042 ", which is the 13 that
// write() reserves on top of the text.
void timePrefix(char (&out)[32]) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    std::snprintf(out, sizeof out, "%02u:%02u:%02u.%03u ", static_cast<unsigned>(t.wHour), static_cast<unsigned>(t.wMinute),
                  static_cast<unsigned>(t.wSecond), static_cast<unsigned>(t.wMilliseconds));
}

// The two C library variants take their arguments in opposite order and report success
// differently, hence the wrapper.
bool localTimeOf(std::time_t t, std::tm& out) {
#if defined(_WIN32)
    return localtime_s(&out, &t) == 0;
#else
    return localtime_r(&t, &out) != nullptr;
#endif
}

// The three sinks of a driver line.
void emitLine(const char* text) {
    OutputDebugStringA(text);
    OutputDebugStringA("\n");
    std::fprintf(stderr, "[TAVRIX_WIN] %s\n", text);
}

}  // namespace

DiagnosticLog& DiagnosticLog::instance() {
    // Allocated and never deleted, so the detached writer cannot outlive the object it works on.
    static DiagnosticLog* log = new DiagnosticLog(std::nullopt);
    return *log;
}

DiagnosticLog* DiagnosticLog::createForTest(const std::optional<fs::path>& dataRoot) { return new DiagnosticLog(dataRoot); }

DiagnosticLog::DiagnosticLog(std::optional<fs::path> dataRoot) {
    audioRing_ = std::make_unique<tavrix::platform::RealtimeLineQueue<kAudioSlots, kLineBytes, 32>>();

    fs::path base;
    if (dataRoot) {
        base = *dataRoot;
    } else {
        PWSTR known = nullptr;
        if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known)) && known) {
            bool ok = false;
            const std::string utf8 = wideToUtf8(known, &ok);
            if (ok) base = pathFromUtf8(utf8);
        }
        CoTaskMemFree(known);
    }
    if (!base.empty()) {
        std::error_code ec;
        folder_ = base / "TAVRIX";
        // create_directory makes a single level, so each folder is created in turn. Errors go to
        // ec and are not acted on; if the folder is missing, opening the file fails and file_
        // stays null.
        fs::create_directory(folder_, ec);
        folder_ /= "logs";
        fs::create_directory(folder_, ec);
        folderUtf8_ = utf8OfPath(folder_);
        // Must run before the rename and the removal below, because it copies both files from
        // their current names.
        archivePreviousRun();
        fs::rename(folder_ / "tavrix_audio.log", folder_ / "tavrix_audio_anterior.log", ec);
        fs::remove(folder_ / "tavrix_audio_continuacao.log", ec);
        file_ = openTruncated(folder_ / "tavrix_audio.log");
    }
    bytesWritten_ = 0;
    try {
        // Started last, since writerLoop uses the file and the ring at once and without waiting
        // for the constructor.
        std::thread([this] { writerLoop(); }).detach();
    } catch (...) {
        // Without a writer the queue fills and later lines are dropped, as when the disk is away.
    }
}

std::string DiagnosticLog::logPathUtf8() const {
    if (folder_.empty()) return {};
    return utf8OfPath(folder_ / "tavrix_audio.log");
}

// Copies the last run's log, and its continuation if there is one, into the history folder under a
// stem made from the log's last write time. Two runs that yield the same second share a stem, and
// the later copy overwrites the earlier one.
void DiagnosticLog::archivePreviousRun() {
    std::error_code ec;
    const fs::path log = folder_ / "tavrix_audio.log";
    if (!fs::exists(log, ec)) return;
    const fs::path history = folder_ / "testes_de_interface";
    fs::create_directory(history, ec);

    // These values remain when the write time cannot be read, so such an archive sorts before real
    // dates and is pruned first.
    unsigned y = 1970, mo = 1, d = 1, h = 0, mi = 0, s = 0;
    const auto written = fs::last_write_time(log, ec);
    if (!ec) {
        const auto sys = std::chrono::file_clock::to_sys(written);
        const std::time_t t = std::chrono::system_clock::to_time_t(
            std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys));
        std::tm tm{};
        if (localTimeOf(t, tm)) {
            y = static_cast<unsigned>(tm.tm_year + 1900);
            mo = static_cast<unsigned>(tm.tm_mon + 1);
            d = static_cast<unsigned>(tm.tm_mday);
            h = static_cast<unsigned>(tm.tm_hour);
            mi = static_cast<unsigned>(tm.tm_min);
            s = static_cast<unsigned>(tm.tm_sec);
        }
    }
    char stem[64];
    std::snprintf(stem, sizeof stem, "sessao_%04u-%02u-%02u_%02u-%02u-%02u", y, mo, d, h, mi, s);
    fs::copy_file(log, history / (std::string(stem) + ".log"), fs::copy_options::overwrite_existing, ec);
    const fs::path cont = folder_ / "tavrix_audio_continuacao.log";
    if (fs::exists(cont, ec))
        fs::copy_file(cont, history / (std::string(stem) + "_continuacao.log"), fs::copy_options::overwrite_existing, ec);

    std::vector<std::string> names;
    for (fs::directory_iterator it(history, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = utf8OfPath(it->path().filename());
        // 11 is the 7 characters of the prefix plus the 4 of the extension, which also keeps the
        // size() - 4 below from wrapping.
        if (name.size() >= 11 && name.compare(0, 7, "sessao_") == 0 && name.compare(name.size() - 4, 4, ".log") == 0)
            names.push_back(name);
    }
    // Zero-padded date fields make alphabetical order the same as chronological order.
    std::sort(names.begin(), names.end());
    // Removes the oldest names until 300 remain: with 303 names, i runs over 0, 1 and 2.
    // Continuation copies count as names of their own.
    for (size_t i = 0; names.size() - i > kMaxArchives; ++i) fs::remove(history / pathFromUtf8(names[i]), ec);
}

void DiagnosticLog::write(const char* text) {
    if (!text) return;
    char prefix[32];
    timePrefix(prefix);
    std::string line;
    line.reserve(std::strlen(text) + 13);
    line.append(prefix).append(text);
    std::lock_guard<std::mutex> lk(mutex_);
    // A dropped line does not raise queuedCount_, so waitIdle never waits for a line that will not
    // be written.
    if (queue_.size() >= kMaxQueuedLines) return;
    queue_.push_back(std::move(line));
    ++queuedCount_;
    cv_.notify_one();
}

// Takes no lock and does not notify the writer, which finds the line on its next pass, normally
// within its 250 ms wait.
void DiagnosticLog::writeFromAudioThread(const char* text) {
    char prefix[32];
    timePrefix(prefix);
    audioRing_->push(prefix, text);
}

size_t DiagnosticLog::drainAudioRing() {
    return audioRing_->drain([this](const char* prefix, const char* text) {
        emitLine(text);
        writeToFile(prefix, text);
    });
}

// Appends the line feed itself and counts it. The limit is tested after a whole line, so lines are
// not split across files. Without an open file it returns quietly, yet the caller still counts the
// line as taken, so waitIdle can finish.
void DiagnosticLog::writeToFile(const char* prefix, const char* text) {
    if (!file_) return;
    const size_t a = std::strlen(prefix), b = std::strlen(text);
    std::fwrite(prefix, 1, a, file_);
    std::fwrite(text, 1, b, file_);
    std::fputc('\n', file_);
    bytesWritten_ += static_cast<int32_t>(a + b + 1);
    if (bytesWritten_ >= kFileLimitBytes) {
        std::fwrite(kLimitLine, 1, sizeof(kLimitLine) - 1, file_);
        std::fclose(file_);
        file_ = openTruncated(folder_ / "tavrix_audio_continuacao.log");
        bytesWritten_ = 0;
    }
}

void DiagnosticLog::writerLoop() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(mutex_);
            // The wait is skipped when work is already visible or waitIdle asked for a pass. The
            // timeout is what picks up ring lines, as pushing them signals nothing.
            if (queue_.empty() && !wakeRequested_ && audioRing_->pushed() == ringTaken_)
                cv_.wait_for(lk, std::chrono::milliseconds(250));
            wakeRequested_ = false;
            if (hold_) {
                cv_.wait(lk, [&] { return !hold_; });
                continue;
            }
            // Only the swap happens under the lock, so threads calling write() do not wait for the
            // disk. batch_ was cleared on the previous pass, so queue_ becomes empty here.
            batch_.swap(queue_);
        }
        const size_t fromRing = drainAudioRing();
        // Queued lines already carry their prefix and line feed.
        for (const auto& l : batch_) writeToFile("", l.c_str());
        const size_t taken = batch_.size();
        if (file_ && (taken > 0 || fromRing > 0)) std::fflush(file_);
        batch_.clear();
        std::lock_guard<std::mutex> lk(mutex_);
        // Counted after the flush, so a thread released from waitIdle finds its lines already
        // handed to the system.
        writtenCount_ += taken;
        ringTaken_ += fromRing;
        idleCv_.notify_all();
    }
}

void DiagnosticLog::waitIdle() {
    std::unique_lock<std::mutex> lk(mutex_);
    const uint64_t target = queuedCount_;
    const uint64_t ringTarget = audioRing_->pushed();
    wakeRequested_ = true;
    cv_.notify_all();
    // Targets are fixed on entry, so lines arriving later do not prolong the wait. It gives up
    // after 10 seconds, for example while the writer is held.
    idleCv_.wait_for(lk, std::chrono::seconds(10), [&] { return writtenCount_ >= target && ringTaken_ >= ringTarget; });
}

void DiagnosticLog::holdWriter(bool hold) {
    std::lock_guard<std::mutex> lk(mutex_);
    hold_ = hold;
    cv_.notify_all();
}

void logDriverLine(const char* format, ...) {
    char buffer[DiagnosticLog::kLineBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (tlsAudioThread) {
        DiagnosticLog::instance().writeFromAudioThread(buffer);
        return;
    }
    emitLine(buffer);
    DiagnosticLog::instance().write(buffer);
}

void logAppNote(const char* text) {
    if (!text) return;
    std::string line = "APP ";
    line.append(text);
    // A note is one line: line breaks cannot forge further log lines.
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    // At most 511 bytes are kept, leaving room for the terminator in a 512-byte line.
    line.resize(utf8PrefixLength(line, DiagnosticLog::kLineBytes - 1));
    if (tlsAudioThread) {
        DiagnosticLog::instance().writeFromAudioThread(line.c_str());
        return;
    }
    emitLine(line.c_str());
    DiagnosticLog::instance().write(line.c_str());
}

std::string diagnosticLogPath() { return DiagnosticLog::instance().logPathUtf8(); }

void markAudioThread(bool isAudioThread) { tlsAudioThread = isAudioThread; }

}  // namespace tavrix::dsp::platform::windows
