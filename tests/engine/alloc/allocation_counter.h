#pragma once

#include <atomic>
#include <cstddef>

namespace tavrix::test {

// Counts global operator new calls while armed (this test program replaces operator new).
struct AllocationCounter {
    static std::atomic<bool> armed;
    static std::atomic<size_t> count;

    struct Scope {
        Scope() {
            count.store(0);
            armed.store(true);
        }
        ~Scope() { armed.store(false); }
        size_t allocations() const { return count.load(); }
    };
};

}  // namespace tavrix::test
