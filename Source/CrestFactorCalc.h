#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// Sliding-window peak and RMS of a stream of non-negative sample magnitudes.
// The mean square is a running double sum over a ring of the last W values,
// updated once per block by what entered and what left. The peak is exact
// and only read once per block, so instead of a per-sample monotonic deque
// (whose data-dependent loops cost more than everything else here) the
// stream is cut into chunks of chunkLength samples: a monotonic deque of
// DequeEntry holds the maxima of complete chunks, and a read scans at most
// one partial chunk at each end of the window.
class CrestFactorCalc
{
public:
    static constexpr int chunkLength = 16;

    struct DequeEntry
    {
        float value = 0.0f;
        std::int64_t index = -1; // chunk number, counted from the last reset
    };

    // Sizes the window to 400 ms at the given rate (at least one sample).
    void prepare(double newSampleRate);

    // Empties the window; keeps the storage and the sample index.
    void reset() noexcept;

    // Pushes a block of values, oldest first.
    void pushBlock(const float* block, int numValues) noexcept;
    void pushSample(float value) noexcept { pushBlock(&value, 1); }

    // The largest value among the last min(filled, W) pushed; 0 when empty.
    float getPeak() noexcept;
    // Meaningful when getFilled() > 0.
    float getRms() const noexcept;

    int getWindowSize() const noexcept { return windowSize; }
    int getFilled() const noexcept { return filled; }

private:
    void pushChunk(float value, std::int64_t chunk) noexcept;
    // The largest of pushed-sample numbers [from, to); from sits at values[fromSlot].
    float scanMax(std::int64_t from, std::int64_t to, int fromSlot) const noexcept;

    double sampleRate = 44100.0;
    int windowSize = 1;
    std::vector<DequeEntry> deque = std::vector<DequeEntry>(2);
    int dequeHead = 0;
    int dequeCount = 0;
    std::vector<float> values = std::vector<float>(1, 0.0f);
    int writeIndex = 0;
    int filled = 0;
    double sumSquares = 0.0;
    std::int64_t pushed = 0; // samples since the last reset
    float chunkMax = 0.0f;    // of the incomplete chunk
};
