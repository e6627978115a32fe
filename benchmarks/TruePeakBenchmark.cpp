// The true peak of stereo 48 kHz audio, fed in blocks of 4096 frames as
// vantor-render feeds its meters: TruePeakMeter (on the widest lanes this
// processor runs, or the baseline ones) against libebur128's true-peak mode
// alone. Counters: "cpu_per_audio_second" (CPU seconds per second of audio)
// and "x_realtime".
//
//   vantor-true-peak-benchmark
//
// Material: music-like (MusicSignal), the same driven 12 dB into hard
// clipping (crests by the thousand within a fraction of a dB of the highest,
// the worst case for the search), and a 997 Hz sine clipped alike, whose
// every crest comes within a hundredth of a dB of the highest.
#include "MusicSignal.h"
#include "TruePeakMeter.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <vector>

using vantor::render::TruePeakMeter;

namespace
{
constexpr double rate = 48000.0;
constexpr double seconds = 8.0;
constexpr int block = 4096;

struct Stereo
{
    std::vector<float> left, right;
};

enum Material
{
    music,
    clippedMusic,
    clippedSine
};

Stereo makeMaterial(Material which)
{
    const auto clip = [](float v) { return std::clamp(4.0f * v, -1.0f, 1.0f); };
    if (which == clippedSine)
    {
        std::vector<float> sine((size_t) (rate * seconds));
        for (size_t i = 0; i < sine.size(); ++i)
            sine[i] = clip((float) std::sin(2.0 * 3.141592653589793 * 997.0 * (double) i / rate));
        return { sine, sine };
    }
    const MusicSignal m(rate, seconds);
    Stereo s { m.left, m.right };
    if (which == clippedMusic)
        for (auto* channel : { &s.left, &s.right })
            std::transform(channel->begin(), channel->end(), channel->begin(), clip);
    return s;
}

const Stereo& material(int which)
{
    static const Stereo all[] = { makeMaterial(music), makeMaterial(clippedMusic), makeMaterial(clippedSine) };
    return all[which];
}

void report(benchmark::State& state)
{
    const double audioSeconds = (double) state.iterations() * seconds;
    state.counters["cpu_per_audio_second"] =
        benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}

// Arguments: material, baseline lanes.
void BM_TruePeakMeter(benchmark::State& state)
{
    const Stereo& s = material((int) state.range(0));
    const auto instructions =
        state.range(1) != 0 ? TruePeakMeter::Instructions::baseline : TruePeakMeter::Instructions::widest;
    for (auto _ : state)
    {
        TruePeakMeter meter(2, instructions);
        for (size_t start = 0; start < s.left.size(); start += block)
        {
            const float* channels[] = { s.left.data() + start, s.right.data() + start };
            meter.add(channels, (int) std::min((size_t) block, s.left.size() - start));
        }
        benchmark::DoNotOptimize(meter.truePeak());
    }
    report(state);
}
BENCHMARK(BM_TruePeakMeter)
    ->ArgNames({ "material", "baseline" })
    ->Args({ music, 0 })
    ->Args({ clippedMusic, 0 })
    ->Args({ clippedSine, 0 })
    ->Args({ music, 1 })
    ->Args({ clippedMusic, 1 })
    ->Args({ clippedSine, 1 });

// Interleaved beforehand: vantor-render interleaves for libebur128, but that
// is not libebur128's cost.
void BM_Libebur128TruePeak(benchmark::State& state)
{
    const Stereo& s = material((int) state.range(0));
    std::vector<float> interleaved(2 * s.left.size());
    for (size_t i = 0; i < s.left.size(); ++i)
    {
        interleaved[2 * i] = s.left[i];
        interleaved[2 * i + 1] = s.right[i];
    }
    for (auto _ : state)
    {
        ebur128_state* meter = ebur128_init(2, (unsigned long) rate, EBUR128_MODE_TRUE_PEAK);
        for (size_t start = 0; start < s.left.size(); start += block)
            ebur128_add_frames_float(meter, interleaved.data() + 2 * start, std::min((size_t) block, s.left.size() - start));
        double left = 0.0, right = 0.0;
        ebur128_true_peak(meter, 0, &left);
        ebur128_true_peak(meter, 1, &right);
        benchmark::DoNotOptimize(std::max(left, right));
        ebur128_destroy(&meter);
    }
    report(state);
}
BENCHMARK(BM_Libebur128TruePeak)->ArgName("material")->Arg(music)->Arg(clippedMusic)->Arg(clippedSine);
} // namespace

BENCHMARK_MAIN();
