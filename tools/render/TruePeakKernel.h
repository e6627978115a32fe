#pragma once

// The inner loops of the true-peak meter, written once for any type of SIMD
// lanes; TruePeakMeter.cpp says what they compute and why.
//
// x points at the oldest sample an interval (the span from one sample to the
// next) reads: its own first sample is x[reach], the next one x[reach + 1],
// and the interval after it reads from x + 1.
//
// Also compiled into a translation unit built for AVX: it uses nothing from
// the standard library, and its functions have internal linkage, so that no
// inline function is shared between code built for different processors.
#include "SimdLanes.h"

namespace
{
constexpr int kernelTaps = 48;
constexpr int reach = kernelTaps / 2;
// The points an interval is read at: from a 32nd before it to a 32nd after
// it, in whole vectors of lanes (the last few are not used).
constexpr int pointsPerSample = 32;
constexpr int pointColumns = 40;
constexpr int fineTapCount = kernelTaps + 2;

// The bound on the largest absolute value of the reconstruction over each of
// numIntervals consecutive intervals, from `start` on, one interval per lane.
// The interval is read at its eighths: the filter is symmetric, so the taps
// of the points at j/8 and (8 - j)/8 are each other's reverse, and both
// points come from the sums (x[i] + x[47 - i]) and differences
// (x[i] - x[47 - i]) of the 48 samples read, foldedTaps holding, for each i up
// to 23, the halves of the sum and of the difference of the two taps of the
// points at 1/8, 2/8 and 3/8, then the taps of the point at 4/8:
// foldedTaps[i * 7 + ...]. Returns where the vectors stopped, and raises
// largest to the largest bound.
template <typename Lanes>
int readBoundRuns(const float* x, int start, int numIntervals, const float* foldedTaps, float* bounds,
                  float& largest) noexcept
{
    using V = typename Lanes::Vector;
    constexpr int width = Lanes::width;

    V largestLanes = Lanes::zero();
    int n = start;
    for (; n + width <= numIntervals; n += width)
    {
        const float* const samples = x + n + 1;
        V even1 = Lanes::zero(), odd1 = Lanes::zero(), even2 = Lanes::zero(), odd2 = Lanes::zero();
        V even3 = Lanes::zero(), odd3 = Lanes::zero(), middle = Lanes::zero();
        for (int i = 0; i < reach; ++i)
        {
            const V older = Lanes::load(samples + i), newer = Lanes::load(samples + kernelTaps - 1 - i);
            const V sum = Lanes::add(older, newer), difference = Lanes::sub(older, newer);
            const float* taps = foldedTaps + i * 7;
            even1 = Lanes::addProduct(even1, sum, Lanes::broadcast(taps[0]));
            odd1 = Lanes::addProduct(odd1, difference, Lanes::broadcast(taps[1]));
            even2 = Lanes::addProduct(even2, sum, Lanes::broadcast(taps[2]));
            odd2 = Lanes::addProduct(odd2, difference, Lanes::broadcast(taps[3]));
            even3 = Lanes::addProduct(even3, sum, Lanes::broadcast(taps[4]));
            odd3 = Lanes::addProduct(odd3, difference, Lanes::broadcast(taps[5]));
            middle = Lanes::addProduct(middle, sum, Lanes::broadcast(taps[6]));
        }
        const V w[9] = { Lanes::abs(Lanes::load(samples + reach - 1)),
                         Lanes::abs(Lanes::add(even1, odd1)),
                         Lanes::abs(Lanes::add(even2, odd2)),
                         Lanes::abs(Lanes::add(even3, odd3)),
                         Lanes::abs(middle),
                         Lanes::abs(Lanes::sub(even3, odd3)),
                         Lanes::abs(Lanes::sub(even2, odd2)),
                         Lanes::abs(Lanes::sub(even1, odd1)),
                         Lanes::abs(Lanes::load(samples + reach)) };

        // Between two eighths, the parabola through them and the eighth before
        // (or, for the first, after) stays below the larger of the two plus
        // an eighth of their second difference.
        const V two = Lanes::broadcast(2.0f), eighth = Lanes::broadcast(0.125f);
        V bound = Lanes::zero();
        for (int j = 1; j < 8; ++j)
        {
            const V curve = Lanes::sub(Lanes::add(w[j - 1], w[j + 1]), Lanes::mul(two, w[j]));
            V top = Lanes::max(w[j], w[j + 1]);
            if (j == 1)
                top = Lanes::max(top, w[0]);
            bound = Lanes::max(bound, Lanes::addProduct(top, Lanes::abs(curve), eighth));
        }
        Lanes::store(bounds + n, bound);
        largestLanes = Lanes::max(largestLanes, bound);
    }
    float lanes[width];
    Lanes::store(lanes, largestLanes);
    for (float lane : lanes)
        largest = ScalarLanes::max(largest, lane);
    return n;
}

// The bounds of a run of intervals, whole vectors of lanes and then the last
// few intervals one by one; returns the largest.
template <typename Lanes>
float readBounds(const float* x, int numIntervals, const float* foldedTaps, float* bounds) noexcept
{
    float largest = 0.0f;
    const int n = readBoundRuns<Lanes>(x, 0, numIntervals, foldedTaps, bounds, largest);
    readBoundRuns<ScalarLanes>(x, n, numIntervals, foldedTaps, bounds, largest);
    return largest;
}

// The reconstruction at the 32nds of one interval, from a 32nd before it to a
// 32nd after it, one point per lane: points[c] at (c - 1) / 32. Tap i of
// column c is fineTaps[i * pointColumns + c], for the i-th sample read from
// x on; each point's sum takes the samples oldest first, so a point comes out
// as the same float whichever lanes computed it.
template <typename Lanes>
void readInterval(const float* x, const float* fineTaps, float* points) noexcept
{
    using V = typename Lanes::Vector;
    constexpr int width = Lanes::width;
    constexpr int vectors = pointColumns / width;
    V sums[vectors];
    for (int v = 0; v < vectors; ++v)
        sums[v] = Lanes::zero();
    for (int i = 0; i < fineTapCount; ++i)
    {
        const V sample = Lanes::broadcast(x[i]);
        const float* taps = fineTaps + i * pointColumns;
        for (int v = 0; v < vectors; ++v)
            sums[v] = Lanes::addProduct(sums[v], sample, Lanes::load(taps + v * width));
    }
    for (int v = 0; v < vectors; ++v)
        Lanes::store(points + v * width, sums[v]);
}
} // namespace

#if VANTOR_AVX_KERNEL
// readBounds and readInterval on eight lanes (TruePeakMeterAvx.cpp); only for
// a processor that has AVX.
float readBoundsAvx(const float* x, int numIntervals, const float* foldedTaps, float* bounds) noexcept;
void readIntervalAvx(const float* x, const float* fineTaps, float* points) noexcept;
// readBounds on eight lanes with fused multiply-adds (TruePeakMeterFma.cpp);
// only for a processor that has AVX2 and FMA.
float readBoundsFma(const float* x, int numIntervals, const float* foldedTaps, float* bounds) noexcept;
// readBounds on sixteen lanes (TruePeakMeterAvx512.cpp); only for a processor
// that has AVX-512 and FMA.
float readBoundsAvx512(const float* x, int numIntervals, const float* foldedTaps, float* bounds) noexcept;
#endif
