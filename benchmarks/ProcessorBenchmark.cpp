// Cost of VantorAudioProcessor::processBlock as a real-time factor (seconds of
// audio per CPU second, counter "x_realtime"), per configuration and per
// stage, plus the heap one instance holds after prepareToPlay.
//
//   vantor-benchmark                               everything
//   vantor-benchmark --benchmark_filter=Stage      per-stage costs at 48 kHz / 512
#include "MusicSignal.h"
#include "PluginProcessor.h"
#include "../tools/shared/Transport.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <map>

namespace
{
// What the process's heap holds, as malloc counts it: JUCE's buffers come
// from malloc directly, so counting operator new alone would miss them.
// Blocks too large for the heap proper are mapped and counted apart.
long long heapInUse()
{
    const auto info = mallinfo2();
    return (long long) (info.uordblks + info.hblkhd);
}
} // namespace

namespace
{
const MusicSignal& signalAt(double rate)
{
    static std::map<double, MusicSignal> signals;
    auto it = signals.find(rate);
    if (it == signals.end())
        it = signals.emplace(rate, MusicSignal(rate, 8.0)).first;
    return it->second;
}

// Copies the next block of the looping test signal into the buffer.
struct SignalCursor
{
    const MusicSignal& signal;
    size_t position = 0;

    void fill(juce::AudioBuffer<float>& buffer)
    {
        const int n = buffer.getNumSamples();
        if (position + (size_t) n > signal.left.size())
            position = 0;
        buffer.copyFrom(0, 0, signal.left.data() + position, n);
        buffer.copyFrom(1, 0, signal.right.data() + position, n);
        position += (size_t) n;
    }
};

void setChoice(VantorAudioProcessor& p, const char* id, float index)
{
    auto* param = p.parameters.getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(index));
}

void reportRealTime(benchmark::State& state, double rate, int block)
{
    state.counters["x_realtime"] =
        benchmark::Counter((double) state.iterations() * block / rate, benchmark::Counter::kIsRate);
    state.counters["ns_per_sample"] = benchmark::Counter(
        (double) state.iterations() * block, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
        benchmark::Counter::OneK::kIs1000);
}

// Arguments: rate, block, soft clip, lookahead off, playing.
void BM_Process(benchmark::State& state)
{
    const auto rate = (double) state.range(0);
    const auto block = (int) state.range(1);
    VantorAudioProcessor p;
    Transport transport;
    transport.playing = state.range(4) != 0;
    p.setPlayHead(&transport);
    setChoice(p, "LIMITER_MODE", (float) state.range(2));
    setChoice(p, "LIMITER_LOOKAHEAD", (float) state.range(3));
    p.prepareToPlay(rate, block);

    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    SignalCursor cursor { signalAt(rate) };
    for (auto _ : state)
    {
        cursor.fill(buffer);
        p.processBlock(buffer, midi);
        benchmark::ClobberMemory();
    }
    reportRealTime(state, rate, block);
}

void processArguments(benchmark::internal::Benchmark* b)
{
    b->ArgNames({ "rate", "block", "softclip", "lookahead_off", "playing" });
    for (int rate : { 44100, 48000, 96000, 192000 })
        for (int block : { 32, 64, 512, 4096 })
            for (int softClip : { 0, 1 })
                for (int lookaheadOff : { 0, 1 })
                    for (int playing : { 1, 0 })
                        b->Args({ rate, block, softClip, lookaheadOff, playing });
}
BENCHMARK(BM_Process)->Apply(processArguments);

// Per-stage costs at 48 kHz, block 512, default settings, transport playing.
constexpr double stageRate = 48000.0;
constexpr int stageBlock = 512;

template <typename Body>
void runStage(benchmark::State& state, Body&& body)
{
    juce::AudioBuffer<float> buffer(2, stageBlock);
    SignalCursor cursor { signalAt(stageRate) };
    juce::ScopedNoDenormals noDenormals; // as processBlock runs them
    for (auto _ : state)
    {
        cursor.fill(buffer);
        body(buffer);
        benchmark::ClobberMemory();
    }
    reportRealTime(state, stageRate, stageBlock);
}

void BM_Stage_InputHistory(benchmark::State& state)
{
    InputMeter meter;
    meter.prepare(stageRate);
    runStage(state, [&](auto& b) { meter.process(b.getReadPointer(0), b.getReadPointer(1), b.getNumSamples()); });
}
BENCHMARK(BM_Stage_InputHistory);

void BM_Stage_LowLevel(benchmark::State& state)
{
    LowLevelStage stage;
    stage.prepare(stageRate);
    stage.setThresholdDb(-30.0f);
    runStage(state, [&](auto& b) {
        stage.process(b.getWritePointer(0), b.getWritePointer(1), b.getNumSamples(), true);
    });
}
BENCHMARK(BM_Stage_LowLevel);

void BM_Stage_Limiter(benchmark::State& state)
{
    Limiter limiter;
    limiter.prepare(stageRate, stageBlock);
    limiter.setLookahead(true);
    runStage(state, [&](auto& b) { limiter.process(b.getWritePointer(0), b.getWritePointer(1), b.getNumSamples()); });
}
BENCHMARK(BM_Stage_Limiter);

// The detector's 4x up-sampling (with the widest kernel this processor runs,
// or the baseline one), and juce::dsp::Oversampling giving the same output.
void BM_Stage_Upsampler(benchmark::State& state)
{
    HalfBandUpsampler upsampler;
    upsampler.prepare(stageBlock, state.range(0) != 0 ? HalfBandUpsampler::Kernel::baseline
                                                      : HalfBandUpsampler::Kernel::widest);
    runStage(state, [&](auto& b) {
        upsampler.process(b.getReadPointer(0), b.getReadPointer(1), b.getNumSamples());
        benchmark::DoNotOptimize(upsampler.output(0));
    });
}
BENCHMARK(BM_Stage_Upsampler)->ArgName("baseline")->Arg(0)->Arg(1);

void BM_Stage_UpsamplerJuce(benchmark::State& state)
{
    juce::dsp::Oversampling<float> oversampler(2, 2, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple,
                                               true, false);
    oversampler.initProcessing(stageBlock);
    runStage(state, [&](auto& b) {
        juce::dsp::AudioBlock<float> block(b.getArrayOfWritePointers(), 2, (size_t) b.getNumSamples());
        benchmark::DoNotOptimize(oversampler.processSamplesUp(block).getChannelPointer(0));
    });
}
BENCHMARK(BM_Stage_UpsamplerJuce);

void BM_Stage_CrestMeter(benchmark::State& state)
{
    CrestFactorMeter meter;
    meter.prepare(stageRate);
    runStage(state, [&](auto& b) { meter.update(b, true); });
}
BENCHMARK(BM_Stage_CrestMeter);

void BM_HeapAfterPrepare(benchmark::State& state)
{
    // A first instance leaves what JUCE allocates once per process outside
    // the figure.
    std::make_unique<VantorAudioProcessor>()->prepareToPlay(48000.0, 512);
    long long held = 0;
    for (auto _ : state)
    {
        const long long before = heapInUse();
        auto p = std::make_unique<VantorAudioProcessor>();
        p->prepareToPlay(48000.0, 512);
        held = heapInUse() - before;
    }
    state.counters["heap_bytes_48k_512"] = (double) held;
}
BENCHMARK(BM_HeapAfterPrepare)->Iterations(1);
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
