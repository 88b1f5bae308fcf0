#pragma once

#include <cstdint>
#include <string>

namespace tavrix {

// An exclusive, non-blocking lock on a whole file, held from acquire() until release() or
// destruction. A second holder is refused whether it is another process or another lock object
// of this one. The handle is never inherited by child processes. The system drops the lock with
// the process, so a crashed holder leaves nothing that blocks.
class ExclusiveFileLock {
public:
    enum class Outcome { acquired, busy, failed };
    // `shared`: any number of shared holders together, but none beside an exclusive one.
    enum class Kind { exclusive, shared };

    ExclusiveFileLock() = default;
    ~ExclusiveFileLock() { release(); }
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

    // Opens `utf8Path` for writing (created when missing; emptied when present where the system
    // allows it while another holder has it open) and asks for the lock without waiting. `busy`:
    // held elsewhere; `failed`: the file could not be opened, `error` says why. Nothing is kept
    // open unless the lock was acquired.
    Outcome acquire(const std::string& utf8Path, std::string* error = nullptr, Kind kind = Kind::exclusive);
    // Unlocks (an error there is ignored) and closes; the file stays. Nothing when not held.
    void release();
    bool held() const { return handle_ != kNone; }

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;
};

}  // namespace tavrix
