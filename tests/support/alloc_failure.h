#pragma once

#include <cstddef>
#include <cstdint>

namespace zolt_test {

// Makes the library's allocator hooks fail on demand, to drive out-of-memory
// paths. The hooks forward to the system allocator while no failure is armed,
// so installing them changes nothing for other tests in the same program.
class AllocationFailure {
public:
    // Lets `successes` allocations through, then fails every later one.
    static AllocationFailure after(uint64_t successes);
    // Fails every allocation of at least `size` bytes.
    static AllocationFailure at_least(size_t size);

    AllocationFailure(AllocationFailure &&) noexcept;
    AllocationFailure(const AllocationFailure &) = delete;
    AllocationFailure &operator=(const AllocationFailure &) = delete;
    AllocationFailure &operator=(AllocationFailure &&) = delete;
    ~AllocationFailure();

    // Allocations refused so far under this guard.
    uint64_t refused() const;

private:
    AllocationFailure() = default;
    bool active_ = true;
};

} // namespace zolt_test
