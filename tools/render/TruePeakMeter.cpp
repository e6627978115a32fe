#include "TruePeakMeter.h"

#include "TruePeakKernel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vantor::render
{
namespace
{
static_assert(TruePeakMeter::numTaps == kernelTaps && TruePeakMeter::pointsPerSample == pointsPerSample);

constexpr double pi = 3.14159265358979323846;

// The filter is a sinc under a Kaiser window of this beta, 48 taps long. At
// each of its 32 points per sample it reproduces any sine up to 0.45 of the
// rate within 3.0e-4 of its amplitude; from 0.55 of the rate on it passes at
// most 1.5e-4.
constexpr double kaiserBeta = 7.5;

// So the reconstruction holds nothing above 0.55 cycles per sample (but the
// filter's stop band), and by Bernstein's inequality its third derivative is
// at most bandEdge^3 times its peak M, bandEdge being 2 pi 0.55 per sample.
constexpr double bandEdge = 2.0 * pi * 0.55;

// The parabola through three readings an eighth of a sample apart strays from
// the reconstruction by at most bandEdge^3 / 6 |(u + 1) u (u - 1)| / 8^3 M at
// u eighths from the middle reading (the Lagrange remainder), and the factor
// is at most 2 / (3 sqrt 3) between the outer readings. So an interval whose
// bound (readBoundRuns: the largest its parabolas can reach) stays below
// (1 - parabolaError) times the best peak found cannot hold a higher one.
constexpr double parabolaError = bandEdge * bandEdge * bandEdge / 6.0 * 0.3849002 / 512.0;

// The bound is enlarged by this much for what it leaves out: how far a
// crest's reading (a parabola through 32nds, at most 8.1e-5 M off by the same
// remainder) and the 32nd that finds it can be from the crest itself, float
// rounding, and the filter's stop band. With it, an interval is passed over
// only where reading it could not change the answer: the search returns what
// reading every interval would.
constexpr double slack = 1e-3;

double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; term > 1e-17 * sum; ++k)
    {
        const double half = x / (2.0 * k);
        term *= half * half;
        sum += term;
    }
    return sum;
}

// The filter's tap for a sample t samples before the point reconstructed.
// At a whole number of samples it is 1 for the point's own sample and 0 for
// the others: the points at the samples are the samples.
double tapAt(double t)
{
    if (std::abs(t) >= reach)
        return 0.0;
    if (t == std::round(t))
        return t == 0.0 ? 1.0 : 0.0;
    const double r = t / reach;
    return std::sin(pi * t) / (pi * t) * besselI0(kaiserBeta * std::sqrt(1.0 - r * r)) / besselI0(kaiserBeta);
}

// The taps in the order the loops take them (TruePeakKernel.h).
struct Filter
{
    float folded[reach * 7];
    float fine[fineTapCount * pointColumns];

    Filter()
    {
        // The eighths of an interval read the 48 samples from x + 1 on: the
        // i-th of them is reach - 1 - i + j / 8 samples before the point j/8.
        const auto eighthTap = [](int j, int i) { return tapAt(reach - 1 - i + j / 8.0); };
        for (int i = 0; i < reach; ++i)
        {
            float* taps = folded + i * 7;
            for (int j = 1; j <= 3; ++j)
            {
                const double own = eighthTap(j, i), mirrored = eighthTap(j, kernelTaps - 1 - i);
                taps[2 * j - 2] = (float) (0.5 * (own + mirrored));
                taps[2 * j - 1] = (float) (0.5 * (own - mirrored));
            }
            taps[6] = (float) eighthTap(4, i);
        }
        // Column c of an interval is the point (c - 1) / 32, and the i-th
        // sample read from x on is reach - i + (c - 1) / 32 samples before it.
        for (int i = 0; i < fineTapCount; ++i)
            for (int c = 0; c < pointColumns; ++c)
                fine[i * pointColumns + c] =
                    c <= pointsPerSample + 2 ? (float) tapAt(reach - i + (c - 1) / (double) pointsPerSample) : 0.0f;
    }
};

const Filter& filter()
{
    static const Filter designed;
    return designed;
}

// The top of the parabola through a 32nd b above its neighbour a and at least
// its neighbour c.
double parabolaTop(double a, double b, double c)
{
    return b + (a - c) * (a - c) / (8.0 * (2.0 * b - a - c));
}
} // namespace

TruePeakMeter::TruePeakMeter(int channels, Instructions instructions) : numChannels(channels)
{
    if (numChannels < 1 || numChannels > maxChannels)
        throw std::invalid_argument("a true-peak meter takes one or two channels");

    boundKernel = &readBounds<NativeLanes>;
    intervalKernel = &readInterval<NativeLanes>;
#if VANTOR_AVX_KERNEL
    if (instructions == Instructions::widest && __builtin_cpu_supports("avx"))
    {
        boundKernel = &readBoundsAvx;
        intervalKernel = &readIntervalAvx;
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
            boundKernel = &readBoundsFma;
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("fma"))
            boundKernel = &readBoundsAvx512;
    }
#endif
    (void) instructions;

    foldedTaps = filter().folded;
    fineTaps = filter().fine;
    for (int ch = 0; ch < numChannels; ++ch)
        held[(size_t) ch].assign((size_t) (history + span), 0.0f);
    bounds.assign((size_t) span, 0.0f);
}

void TruePeakMeter::add(const float* const* channels, int numSamples) noexcept
{
    for (int done = 0; done < numSamples;)
    {
        const int take = std::min(numSamples - done, history + span - numHeld);
        for (int ch = 0; ch < numChannels; ++ch)
            std::copy(channels[ch] + done, channels[ch] + done + take, held[(size_t) ch].data() + numHeld);
        numHeld += take;
        done += take;
        searchHeld();
    }
}

double TruePeakMeter::truePeak() const noexcept
{
    // The last intervals still wait for samples after them: they are searched
    // here, on a copy with silence after the last sample.
    constexpr int waiting = history - 1;
    float tail[2 * history] = {};
    float tailBounds[waiting];
    double found = best;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        std::copy(held[(size_t) ch].begin(), held[(size_t) ch].begin() + history, tail);
        found = searchSpan(tail, waiting, tailBounds, found);
    }
    return found;
}

double TruePeakMeter::truePeakDb() const noexcept
{
    const double peak = truePeak();
    return peak > 0.0 ? 20.0 * std::log10(peak) : -HUGE_VAL;
}

void TruePeakMeter::searchHeld() noexcept
{
    const int count = numHeld - history;
    if (count <= 0)
        return;
    for (int ch = 0; ch < numChannels; ++ch)
        best = searchSpan(held[(size_t) ch].data(), count, bounds.data(), best);
    // What the next intervals read of these samples moves to the front.
    for (int ch = 0; ch < numChannels; ++ch)
        std::copy(held[(size_t) ch].begin() + count, held[(size_t) ch].begin() + numHeld, held[(size_t) ch].begin());
    numHeld = history;
}

double TruePeakMeter::searchSpan(const float* x, int numIntervals, float* spanBounds, double bestSoFar) const noexcept
{
    const float largestBound = boundKernel(x, numIntervals, foldedTaps, spanBounds);

    double found = bestSoFar;
    const auto thresholdFor = [](double peak) { return (float) (peak * (1.0 - parabolaError) / (1.0 + slack)); };
    float threshold = thresholdFor(found);
    if (! (largestBound > threshold))
        return found;

    const auto search = [&](int n) {
        found = std::max(found, crestsIn(x + n));
        threshold = thresholdFor(found);
    };
    // The loudest interval first: the best peak rises at once to near the
    // span's own, and few other intervals can then beat it.
    const int loudest = (int) (std::find(spanBounds, spanBounds + numIntervals, largestBound) - spanBounds);
    if (loudest < numIntervals)
        search(loudest);
    for (int n = 0; n < numIntervals; ++n)
        if (spanBounds[n] > threshold && n != loudest)
            search(n);
    return found;
}

double TruePeakMeter::crestsIn(const float* x) const noexcept
{
    float points[pointColumns];
    intervalKernel(x, fineTaps, points);
    // A crest at a sample belongs to the intervals on both sides of it; both
    // read it alike.
    double top = 0.0;
    for (int c = 1; c <= pointsPerSample + 1; ++c)
    {
        const double a = std::abs(points[c - 1]), b = std::abs(points[c]), next = std::abs(points[c + 1]);
        if (b > a && b >= next)
            top = std::max(top, parabolaTop(a, b, next));
    }
    return top;
}
} // namespace vantor::render
