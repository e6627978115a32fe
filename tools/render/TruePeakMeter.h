#pragma once

#include <array>
#include <vector>

namespace vantor::render
{
// The true peak of one or two channels: the largest absolute value of the
// band-limited signal their samples stand for, between the samples as well as
// at them, from the ringing before the first sample to that after the last.
// Within 0.005 dB of the exact value for a sine up to 0.45 of the sample
// rate, at any rate; README.md ("How the true peak is measured") gives the
// method and its error bound. The same samples give the same answer however
// they are split into blocks.
//
// The signal is reconstructed by a Kaiser-windowed sinc at 32 points per
// sample, but only where it can matter: a first pass reads it at every eighth
// of a sample with the same filter, and the span from one sample to the next
// is read at its 32nds only when a proven bound on its peak, from those
// readings, could still beat the best peak found so far.
class TruePeakMeter
{
public:
    // The widest SIMD lanes this processor runs (AVX where it has it), or the
    // baseline every build has (SSE2 on x86-64, plain loops elsewhere). They
    // give the same answer; the choice is there so that both can be tested.
    enum class Instructions
    {
        widest,
        baseline
    };

    // numChannels is 1 or 2. Allocates all the meter needs.
    explicit TruePeakMeter(int numChannels, Instructions instructions = Instructions::widest);

    // The next numSamples samples of each channel.
    void add(const float* const* channels, int numSamples) noexcept;

    // Of everything added so far, as if silence followed: linear, and in dB
    // (-inf for silence).
    double truePeak() const noexcept;
    double truePeakDb() const noexcept;

    // The interpolation filter's taps, half of them on each side of the point
    // reconstructed, and the points read per sample where it matters.
    static constexpr int numTaps = 48;
    static constexpr int pointsPerSample = 32;

private:
    static constexpr int maxChannels = 2;
    // Intervals (from one sample to the next) searched at a time, at most.
    static constexpr int span = 4096;
    // Samples kept from one block to the next: those the next interval reads
    // (half the filter either side of it, and one more either side for the
    // 32nds just outside it) but the newest, which has not come yet.
    static constexpr int history = numTaps + 1;

    int numChannels;
    // The bounds of a run of intervals, and the 32nds of one interval
    // (TruePeakKernel.h).
    float (*boundKernel)(const float* x, int numIntervals, const float* foldedTaps, float* bounds) noexcept;
    void (*intervalKernel)(const float* x, const float* fineTaps, float* points) noexcept;
    const float* foldedTaps;
    const float* fineTaps;
    // Per channel: the samples from the oldest the next interval reads on.
    std::array<std::vector<float>, maxChannels> held;
    int numHeld = history; // silence before the first sample
    double best = 0.0;     // the highest peak found in the intervals searched
    std::vector<float> bounds;

    void searchHeld() noexcept;
    // Searches numIntervals intervals, the first of which reads from x on,
    // with room for their bounds; returns the highest peak found, or
    // bestSoFar if none is higher.
    double searchSpan(const float* x, int numIntervals, float* spanBounds, double bestSoFar) const noexcept;
    // The highest crest of the interval that reads from x on: at each 32nd
    // above the one before and at least the one after, the top of the
    // parabola through the three.
    double crestsIn(const float* x) const noexcept;
};
} // namespace vantor::render
