/*
 * Splits indexed work across threads that share one atomic counter, and caps how many files run at
 * once.
 */
#include "Parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace vantor::render
{
void forEachInParallel(std::size_t count, int threads, const std::function<void(std::size_t)>& work)
{
    std::atomic<std::size_t> next { 0 };
    auto worker = [&] {
        // Each next++ hands out a distinct index, so every i below count runs once.
        for (std::size_t i = next++; i < count; i = next++)
            work(i);
    };
    // For example, count 3 with threads 8 gives 3 workers, and threads 0 gives 1.
    const int workers = std::max(1, (int) std::min<std::size_t>(count, (std::size_t) std::max(threads, 1)));
    std::vector<std::thread> pool;
    for (int t = 1; t < workers; ++t)
        pool.emplace_back(worker);
    // The caller is one worker, so a count of 1 starts no thread.
    worker();
    for (auto& t : pool)
        t.join();
}

int filesAtOnce(int requested)
{
    constexpr int mostAtOnce = 64;
    // hardware_concurrency may report 0, hence the floor of 1.
    const int hardware = (int) std::max(1u, std::thread::hardware_concurrency());
    return std::min(requested > 0 ? requested : hardware, mostAtOnce);
}
} // namespace vantor::render
