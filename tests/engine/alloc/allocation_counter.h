#pragma once

#include <cstdint>

namespace tavrix::test {

// Counts global operator new calls made while a scope is open, on any thread. This test program
// replaces the global allocation functions to do so.
class AllocationCountingScope {
public:
    AllocationCountingScope();
    ~AllocationCountingScope();
    AllocationCountingScope(const AllocationCountingScope&) = delete;
    AllocationCountingScope& operator=(const AllocationCountingScope&) = delete;

    int64_t count() const;
};

}  // namespace tavrix::test
