#include "CrestFactorCalc.h"

#include <algorithm>
#include <cmath>

void CrestFactorCalc::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    // std::round rounds halves away from zero, as the window length requires.
    windowSize = std::max(1, (int) std::round(0.4 * sampleRate));
    deque.assign((size_t) windowSize, DequeEntry{});
    squares.assign((size_t) windowSize, 0.0f);
    reset();
    sampleIndex = 0;
}

void CrestFactorCalc::reset() noexcept
{
    dequeHead = 0;
    dequeCount = 0;
    writeIndex = 0;
    filled = 0;
    sumSquares = 0.0;
}

void CrestFactorCalc::pushSample(float value) noexcept
{
    const std::int64_t n = sampleIndex++;
    const int w = windowSize;

    while (dequeCount > 0 && deque[(size_t) dequeHead].index <= n - w)
    {
        dequeHead = dequeHead + 1 == w ? 0 : dequeHead + 1;
        --dequeCount;
    }

    // Ties drop the older entry, so the newest of equal values is kept.
    while (dequeCount > 0 && value >= deque[(size_t) ((dequeHead + dequeCount - 1) % w)].value)
        --dequeCount;

    deque[(size_t) ((dequeHead + dequeCount) % w)] = { value, n };
    ++dequeCount;

    // Each square enters and leaves the double sum with the same float value,
    // so the sum never drifts away from the window's content.
    const float s = value * value;
    if (filled < w)
    {
        sumSquares = sumSquares + s;
        ++filled;
    }
    else
    {
        sumSquares = s + (sumSquares - squares[(size_t) writeIndex]);
    }
    squares[(size_t) writeIndex] = s;
    writeIndex = writeIndex + 1 == w ? 0 : writeIndex + 1;
}

float CrestFactorCalc::getRms() const noexcept
{
    return (float) std::sqrt(sumSquares / (double) filled);
}
