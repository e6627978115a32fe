#pragma once

#include "SafeFiles.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantor::render
{
// One thing done with every block of a stream of audio, apart from the thread
// that produces it: the side it reads (a pass pushes its input and its output)
// and, when it must see a block only after another step has (a meter reads
// what the writer quantised), which step, by its index.
struct BlockStep
{
    enum class Side
    {
        input,
        output
    };

    Side side = Side::output;
    std::function<bool(juce::AudioBuffer<float>& block, int count, FileProblem& problem)> run;
    int after = -1;
};

// Steps shared by two worker threads, so that one file keeps both cores busy
// whatever each step costs: the producer copies each block into a fixed ring
// and goes on; a worker takes whichever step has a block waiting and no other
// worker. Each step sees the blocks of its side in the order they came, as if
// called directly, so its results are the same.
class StepWorkers
{
public:
    StepWorkers(std::vector<BlockStep> steps, int numChannels, int maxBlockSize);
    ~StepWorkers();

    StepWorkers(const StepWorkers&) = delete;
    StepWorkers& operator=(const StepWorkers&) = delete;

    bool hasSteps(BlockStep::Side side) const { return stepsOfSide[(size_t) side] > 0; }

    // Hands over count samples from start (at most maxBlockSize); waits while
    // the ring is full. False with a step's problem once one has failed:
    // nothing after a failed block is done.
    bool push(BlockStep::Side side, const juce::AudioBuffer<float>& block, int start, int count, FileProblem& problem);

    // Waits until every block has gone through; false with a step's problem
    // when one failed.
    bool finish(FileProblem& problem);

private:
    struct Item
    {
        juce::AudioBuffer<float> audio;
        int count = 0;
        BlockStep::Side side = BlockStep::Side::input;
        int stepsLeft = 0;
    };
    static constexpr int depth = 32;

    const std::vector<BlockStep> steps;
    const std::array<int, 2> stepsOfSide; // input, output
    std::vector<std::int64_t> nextItem;   // of each step
    std::vector<bool> busy;             // each step, while a worker runs it
    std::array<Item, depth> items;      // items oldest to pushed - 1 are in use
    std::int64_t pushed = 0, oldest = 0;
    std::mutex mutex;
    // The producer waits for room, the workers for work; each is woken only
    // when it can go on, and the workers once a few items wait, so that two
    // threads that keep up are not woken for every block.
    std::condition_variable roomFreed, workArrived;
    static constexpr int wakeBatch = 4;
    bool closed = false, failed = false;
    FileProblem failure; // written before failed is set
    std::array<std::thread, 2> workers;

    Item& item(std::int64_t index) { return items[(size_t) (index % depth)]; }
    static std::array<int, 2> countSides(const std::vector<BlockStep>& steps);
    int readyStep();
    void skipOtherSides();
    bool allDone() const;
    bool isFollowed(size_t step) const;
    void work();
    void stop();
};
} // namespace vantor::render
