#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Sliding-window peak and RMS of a stream of non-negative sample magnitudes:
// an exact running maximum (monotonic deque) and an exact running mean square
// (ring of squares with a double-precision sum), both amortised O(1).
class CrestFactorCalc
{
public:
    struct DequeEntry
    {
        float value = 0.0f;
        std::int64_t index = -1;
    };

    // Sizes the window to 400 ms at the given rate (at least one sample).
    void prepare(double newSampleRate);

    // Empties the window; keeps the storage and the sample index.
    void reset() noexcept;

    void pushSample(float value) noexcept;

    float getPeak() const noexcept { return deque[(size_t) dequeHead].value; }
    float getRms() const noexcept;

    int getWindowSize() const noexcept { return windowSize; }
    int getDequeCount() const noexcept { return dequeCount; }
    int getFilled() const noexcept { return filled; }

private:
    double sampleRate = 44100.0;
    int windowSize = 1;
    std::vector<DequeEntry> deque = std::vector<DequeEntry>(1);
    int dequeHead = 0;
    int dequeCount = 0;
    std::vector<float> squares = std::vector<float>(1, 0.0f);
    int writeIndex = 0;
    int filled = 0;
    double sumSquares = 0.0;
    std::int64_t sampleIndex = 0;
};
