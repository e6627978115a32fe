#pragma once

#include <cstddef>

// Counts heap allocations made by the calling thread while a scope is alive.
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();
    std::size_t count() const;
};
