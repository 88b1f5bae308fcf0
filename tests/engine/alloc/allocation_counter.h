#pragma once

#include <cstddef>
#include <cstdint>

// Counts heap allocations and frees through the global operator new/delete of this test program,
// only on a thread that has armed the counter, so a test can prove that a code path (the audio
// thread's) neither allocates nor frees, or bound the memory a code path holds at its peak.
namespace tavrix::testing {

struct AllocationCounts {
    int64_t allocations = 0;
    int64_t frees = 0;
    int64_t bytes = 0;          // requested by the counted allocations
    int64_t largest = 0;        // the largest single request
    int64_t liveBytes = 0;      // held now: allocated minus freed while armed (block sizes)
    int64_t peakLiveBytes = 0;  // the highest liveBytes since the counter was armed
};

// Arms counting on the calling thread for the scope's lifetime, from zero.
class ScopedAllocationCounter {
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();
    ScopedAllocationCounter(const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator=(const ScopedAllocationCounter&) = delete;

    AllocationCounts counts() const;
};

}  // namespace tavrix::testing
