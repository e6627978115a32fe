// The workers that take a pass's steps off its thread: each step sees the
// blocks of its side in order, a step that follows another sees the block
// only after it, and a failure stops the work and comes back to the producer.
#include "StepWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace vantor::render;

namespace
{
juce::AudioBuffer<float> blockOf(float value, int count)
{
    juce::AudioBuffer<float> block(1, count);
    block.clear();
    for (int i = 0; i < count; ++i)
        block.setSample(0, i, value);
    return block;
}
} // namespace

TEST(StepWorkers, EveryStepSeesItsSideInOrderAndAFollowerAfterItsLeader)
{
    using Side = BlockStep::Side;
    std::vector<float> inputs, leaderSaw, followerSaw, loose;
    std::atomic<bool> followerSawUnmarked { false };
    std::vector<BlockStep> steps {
        { Side::input, [&](auto& block, int, FileProblem&) { inputs.push_back(block.getSample(0, 0)); return true; } },
        // The leader marks the block in place, as the writer quantises it.
        { Side::output, [&](auto& block, int count, FileProblem&) {
             leaderSaw.push_back(block.getSample(0, 0));
             for (int i = 0; i < count; ++i)
                 block.setSample(0, i, block.getSample(0, i) + 1000.0f);
             return true;
         } },
        { Side::output, [&](auto& block, int, FileProblem&) {
             followerSawUnmarked = followerSawUnmarked || block.getSample(0, 0) < 1000.0f;
             followerSaw.push_back(block.getSample(0, 0) - 1000.0f);
             return true;
         }, 1 },
        { Side::output, [&](auto& block, int count, FileProblem&) {
             loose.push_back((float) count);
             return true;
         } },
    };
    std::vector<float> expectedInputs, expectedOutputs, expectedCounts;
    {
        StepWorkers workers(steps, 1, 64);
        FileProblem problem;
        for (int n = 0; n < 500; ++n)
        {
            const auto block = blockOf((float) n, 64);
            ASSERT_TRUE(workers.push(Side::input, block, 0, 64, problem));
            expectedInputs.push_back((float) n);
            if (n % 3 != 0) // some blocks have no output, as at a pass's start
            {
                ASSERT_TRUE(workers.push(Side::output, block, n % 7, 64 - n % 7, problem));
                expectedOutputs.push_back((float) n);
                expectedCounts.push_back((float) (64 - n % 7));
            }
        }
        ASSERT_TRUE(workers.finish(problem));
    }
    EXPECT_EQ(inputs, expectedInputs);
    EXPECT_EQ(leaderSaw, expectedOutputs);
    EXPECT_EQ(followerSaw, expectedOutputs);
    EXPECT_FALSE(followerSawUnmarked);
    EXPECT_EQ(loose, expectedCounts);
}

TEST(StepWorkers, AFailedStepStopsTheWorkAndItsProblemReachesTheProducer)
{
    std::atomic<int> written { 0 };
    const juce::File target("/no/such/folder/out.wav");
    std::vector<BlockStep> steps { { BlockStep::Side::output, [&](auto&, int, FileProblem& problem) {
        if (written == 10)
        {
            problem = { target, "write error" };
            return false;
        }
        ++written;
        return true;
    } } };
    StepWorkers workers(steps, 1, 16);
    const auto block = blockOf(0.5f, 16);
    FileProblem problem;
    int pushed = 0;
    while (pushed < 10000 && workers.push(BlockStep::Side::output, block, 0, 16, problem))
        ++pushed;
    EXPECT_LT(pushed, 10000) << "the producer learns of the failure while it pushes";
    EXPECT_EQ(problem.text, "write error");
    FileProblem atFinish;
    EXPECT_FALSE(workers.finish(atFinish));
    EXPECT_EQ(atFinish.file, target);
    EXPECT_EQ(written.load(), 10) << "nothing after the failed block";
}

// Streams shorter than the workers' wake-up batch, and streams that end with
// blocks no step of the other side reads, still come to an end: a worker
// that sees the end wakes the other.
TEST(StepWorkers, ShortStreamsAndStreamsEndingOnTheOtherSideFinish)
{
    using Side = BlockStep::Side;
    for (int round = 0; round < 5; ++round)
        for (int blocks = 0; blocks < 6; ++blocks)
            for (bool followed : { false, true })
            {
                SCOPED_TRACE(testing::Message() << blocks << " blocks" << (followed ? ", followed" : ""));
                std::atomic<int> written { 0 }, measured { 0 }, inputs { 0 };
                std::vector<BlockStep> steps {
                    // Slow, so that the other worker is asleep when it ends.
                    { Side::output, [&](auto&, int, FileProblem&) {
                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                         ++written;
                         return true;
                     } },
                    { Side::input, [&](auto&, int, FileProblem&) { ++inputs; return true; } },
                };
                if (followed)
                    steps.push_back({ Side::output, [&](auto&, int, FileProblem&) { ++measured; return true; }, 0 });
                StepWorkers workers(steps, 1, 8);
                const auto block = blockOf(0.25f, 8);
                FileProblem problem;
                for (int n = 0; n < blocks; ++n)
                    ASSERT_TRUE(workers.push(Side::output, block, 0, 8, problem));
                ASSERT_TRUE(workers.push(Side::input, block, 0, 8, problem));
                ASSERT_TRUE(workers.finish(problem));
                EXPECT_EQ(written, blocks);
                EXPECT_EQ(measured, followed ? blocks : 0);
                EXPECT_EQ(inputs, 1);
            }
}
