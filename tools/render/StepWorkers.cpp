#include "StepWorkers.h"

#include <algorithm>

namespace vantor::render
{
StepWorkers::StepWorkers(std::vector<BlockStep> stepsToRun, int numChannels, int maxBlockSize)
    : steps(std::move(stepsToRun)), stepsOfSide(countSides(steps)), nextItem(steps.size(), 0), busy(steps.size(), false)
{
    for (auto& each : items)
        each.audio.setSize(numChannels, maxBlockSize);
    for (auto& worker : workers)
        worker = std::thread([this] { work(); });
}

StepWorkers::~StepWorkers()
{
    stop();
}

std::array<int, 2> StepWorkers::countSides(const std::vector<BlockStep>& steps)
{
    std::array<int, 2> counts {};
    for (const auto& step : steps)
        ++counts[(size_t) step.side];
    return counts;
}

bool StepWorkers::push(BlockStep::Side side, const juce::AudioBuffer<float>& block, int start, int count,
                       FileProblem& problem)
{
    if (! hasSteps(side))
        return true;
    std::unique_lock lock(mutex);
    roomFreed.wait(lock, [this] { return pushed - oldest < depth || failed; });
    if (failed)
    {
        problem = failure;
        return false;
    }
    auto& next = item(pushed);
    lock.unlock(); // no step reads an item before it is pushed
    for (int ch = 0; ch < next.audio.getNumChannels(); ++ch)
        next.audio.copyFrom(ch, 0, block, ch, start, count);
    next.count = count;
    next.side = side;
    next.stepsLeft = stepsOfSide[(size_t) side];
    lock.lock();
    ++pushed;
    const bool wake = pushed - oldest >= wakeBatch;
    lock.unlock();
    if (wake)
        workArrived.notify_all();
    return true;
}

bool StepWorkers::finish(FileProblem& problem)
{
    stop();
    if (failed)
        problem = failure;
    return ! failed;
}

// A step that can take its next block now, the one furthest behind first so
// that the oldest item leaves the ring soonest; -1 when none can.
int StepWorkers::readyStep()
{
    skipOtherSides();
    int ready = -1;
    for (size_t s = 0; s < steps.size(); ++s)
    {
        const bool waiting = ! busy[s] && nextItem[s] < pushed;
        const int after = steps[s].after;
        const bool followed = after < 0 || nextItem[(size_t) after] > nextItem[s];
        if (waiting && followed && (ready < 0 || nextItem[s] < nextItem[(size_t) ready]))
            ready = (int) s;
    }
    return ready;
}

// Moves every step past the items that are not of its side. An item older
// than the oldest in the ring is gone, and no step still needs it: it was of
// the other side, or the step would have kept it in the ring.
void StepWorkers::skipOtherSides()
{
    for (size_t s = 0; s < steps.size(); ++s)
    {
        nextItem[s] = std::max(nextItem[s], oldest);
        while (nextItem[s] < pushed && item(nextItem[s]).side != steps[s].side)
            ++nextItem[s];
    }
}

bool StepWorkers::allDone() const
{
    for (size_t s = 0; s < steps.size(); ++s)
        if (busy[s] || nextItem[s] < pushed)
            return false;
    return true;
}

void StepWorkers::work()
{
    std::unique_lock lock(mutex);
    for (;;)
    {
        int s = -1;
        workArrived.wait(lock, [&] { return failed || (s = readyStep()) >= 0 || (closed && allDone()); });
        if (failed || s < 0)
        {
            workArrived.notify_all(); // the other worker may still wait for the end
            return;
        }
        const auto index = nextItem[(size_t) s];
        auto& taken = item(index);
        busy[(size_t) s] = true;
        lock.unlock();
        FileProblem problem;
        const bool ok = steps[(size_t) s].run(taken.audio, taken.count, problem);
        lock.lock();
        busy[(size_t) s] = false;
        nextItem[(size_t) s] = index + 1;
        --taken.stepsLeft;
        const auto oldestBefore = oldest;
        while (oldest < pushed && item(oldest).stepsLeft == 0)
            ++oldest;
        if (! ok && ! failed)
        {
            failure = problem;
            failed = true;
        }
        skipOtherSides();
        if (failed || (closed && allDone()))
        {
            roomFreed.notify_all();
            workArrived.notify_all();
        }
        else
        {
            if (oldest != oldestBefore)
                roomFreed.notify_all();
            if (isFollowed((size_t) s))
                workArrived.notify_all(); // its follower may go on with this item
        }
    }
}

bool StepWorkers::isFollowed(size_t step) const
{
    return std::any_of(steps.begin(), steps.end(), [step](const BlockStep& other) { return other.after == (int) step; });
}

void StepWorkers::stop()
{
    {
        std::lock_guard lock(mutex);
        closed = true;
    }
    workArrived.notify_all();
    for (auto& worker : workers)
        if (worker.joinable())
            worker.join();
}
} // namespace vantor::render
