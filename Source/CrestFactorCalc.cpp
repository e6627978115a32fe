#include "CrestFactorCalc.h"
#include "VectorMath.h"

#include <cmath>

void CrestFactorCalc::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    // std::round rounds halves away from zero, as the window length requires;
    // a rate that gives no usable length (0, negative, NaN) gives one sample.
    const double length = std::round(0.4 * sampleRate);
    windowSize = length >= 1.0 && length <= 1.0e8 ? (int) length : 1;
    values.assign((std::size_t) windowSize, 0.0f);
    deque.assign((std::size_t) (windowSize / chunkLength + 2), DequeEntry {});
    reset();
}

void CrestFactorCalc::reset() noexcept
{
    dequeHead = 0;
    dequeCount = 0;
    writeIndex = 0;
    filled = 0;
    sumSquares = 0.0;
    pushed = 0;
    chunkMax = 0.0f;
}

void CrestFactorCalc::pushBlock(const float* block, int numValues) noexcept
{
    // The mean square. Nothing leaves a window that is still filling.
    int i = 0;
    for (; i < numValues && filled < windowSize; ++i)
    {
        sumSquares += block[i] * block[i];
        ++filled;
        values[(std::size_t) writeIndex] = block[i];
        writeIndex = writeIndex + 1 == windowSize ? 0 : writeIndex + 1;
    }
    while (i < numValues)
    {
        // Each square enters and later leaves the sum as the same float, and
        // four partial sums per direction keep the additions independent.
        const int run = std::min(numValues - i, windowSize - writeIndex);
        float* const ring = values.data() + writeIndex;
        const float* const entering = block + i;
        double in[4] = {}, out[4] = {};
        int j = 0;
        for (; j + 4 <= run; j += 4)
            for (int k = 0; k < 4; ++k)
            {
                in[k] += entering[j + k] * entering[j + k];
                out[k] += ring[j + k] * ring[j + k];
            }
        for (; j < run; ++j)
        {
            in[0] += entering[j] * entering[j];
            out[0] += ring[j] * ring[j];
        }
        const double delta = ((in[0] + in[1]) + (in[2] + in[3])) - ((out[0] + out[1]) + (out[2] + out[3]));
        sumSquares = std::max(sumSquares + delta, 0.0);
        std::copy(entering, entering + run, ring);
        writeIndex = writeIndex + run == windowSize ? 0 : writeIndex + run;
        i += run;
    }

    // The peak: maxima of complete chunks go to the deque.
    for (i = 0; i < numValues;)
    {
        const int run = std::min(numValues - i, chunkLength - (int) (pushed % chunkLength));
        chunkMax = largestMagnitude(run, chunkMax, [&](int j) { return block[i + j]; });
        pushed += run;
        i += run;
        if (pushed % chunkLength == 0)
        {
            pushChunk(chunkMax, pushed / chunkLength - 1);
            chunkMax = 0.0f;
        }
    }
}

void CrestFactorCalc::pushChunk(float value, std::int64_t chunk) noexcept
{
    const int capacity = (int) deque.size();

    // Chunks that have started to leave the window are read by scanning.
    const std::int64_t firstInWindow = pushed - windowSize;
    while (dequeCount > 0 && deque[(std::size_t) dequeHead].index * chunkLength < firstInWindow)
    {
        dequeHead = dequeHead + 1 == capacity ? 0 : dequeHead + 1;
        --dequeCount;
    }

    // Ties drop the older chunk.
    int back = dequeHead + dequeCount - 1;
    if (back >= capacity)
        back -= capacity;
    while (dequeCount > 0 && value >= deque[(std::size_t) back].value)
    {
        --dequeCount;
        back = back == 0 ? capacity - 1 : back - 1;
    }

    int slot = dequeHead + dequeCount;
    if (slot >= capacity)
        slot -= capacity;
    deque[(std::size_t) slot] = { value, chunk };
    ++dequeCount;
}

float CrestFactorCalc::scanMax(std::int64_t from, std::int64_t to, int fromSlot) const noexcept
{
    float peak = 0.0f;
    int slot = fromSlot;
    for (std::int64_t j = from; j < to; ++j)
    {
        peak = std::max(peak, values[(std::size_t) slot]);
        slot = slot + 1 == windowSize ? 0 : slot + 1;
    }
    return peak;
}

float CrestFactorCalc::getPeak() noexcept
{
    if (filled == 0)
        return 0.0f;

    // Values since the last reset sit at their number mod W: the window's
    // first sits where the next will be written once the window is full, at
    // 0 before. The write position knows it without a division.
    const std::int64_t first = std::max<std::int64_t>(0, pushed - windowSize);
    const int firstSlot = filled == windowSize ? writeIndex : 0;
    const std::int64_t incompleteStart = pushed / chunkLength * chunkLength;
    if (incompleteStart < first)
        return scanMax(first, pushed, firstSlot); // the whole window lies in the incomplete chunk

    const std::int64_t firstCompleteChunk = (first + chunkLength - 1) / chunkLength;
    float peak = std::max(chunkMax,
                          scanMax(first, std::min(firstCompleteChunk * chunkLength, incompleteStart), firstSlot));

    const int capacity = (int) deque.size();
    while (dequeCount > 0 && deque[(std::size_t) dequeHead].index < firstCompleteChunk)
    {
        dequeHead = dequeHead + 1 == capacity ? 0 : dequeHead + 1;
        --dequeCount;
    }
    if (dequeCount > 0)
        peak = std::max(peak, deque[(std::size_t) dequeHead].value);
    return peak;
}

float CrestFactorCalc::getRms() const noexcept
{
    return (float) std::sqrt(sumSquares / (double) filled);
}
