// Vantor against the true-peak limiters a Linux user would pick instead, all
// loaded through the same JUCE hosting code and fed the same music-like
// stereo signal in the same blocks, plus the 4x up-sampling of Vantor's
// detector alone, next to juce::dsp::Oversampling doing the same. Prints each
// real-time factor (seconds of audio per CPU second, best of several
// interleaved runs) and each Vantor build's ratio to each.
//
//   vantor-compare VANTOR_LV2_BUNDLE [--rate 48000] [--block 512] [--seconds 10] [--runs 5]
// The VST3 build is looked up beside the LV2 bundle, as the build lays them out.
#include "../../tools/host/PluginLoader.h"
#include "../MusicSignal.h"
#include "HalfBandUpsampler.h"

#include <juce_dsp/juce_dsp.h>

#include <ctime>
#include <functional>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace
{
double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}

struct Candidate
{
    juce::String label;
    juce::String path; // bundle; empty for the bare up-sampler
    juce::String uri;
    std::vector<std::pair<juce::String, float>> normalisedSettings;
};

// One processor under test and the best real-time factor it reached.
struct Runner
{
    juce::String label;
    std::function<void(juce::AudioBuffer<float>&)> process;
    double best = 0.0;
};

// Real-time factor of one pass of processBlock over the signal.
double timeOnePass(Runner& runner, const MusicSignal& signal, int block, double rate)
{
    juce::AudioBuffer<float> buffer(2, block);
    const auto total = signal.left.size() / (size_t) block * (size_t) block;
    const double start = threadCpuSeconds();
    for (size_t pos = 0; pos < total; pos += (size_t) block)
    {
        buffer.copyFrom(0, 0, signal.left.data() + pos, block);
        buffer.copyFrom(1, 0, signal.right.data() + pos, block);
        runner.process(buffer);
    }
    return (double) total / rate / (threadCpuSeconds() - start);
}

juce::String optionValue(const juce::StringArray& args, const juce::String& name, const juce::String& fallback)
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(argv[i]);
    if (args.isEmpty())
    {
        std::cerr << "usage: vantor-compare VANTOR_LV2_BUNDLE [--rate R] [--block B] [--seconds S] [--runs N]\n";
        return 2;
    }

    const double rate = optionValue(args, "--rate", "48000").getDoubleValue();
    const int block = optionValue(args, "--block", "512").getIntValue();
    const double seconds = optionValue(args, "--seconds", "10").getDoubleValue();
    const int runs = optionValue(args, "--runs", "5").getIntValue();
    const MusicSignal signal(rate, seconds);

    // LSP's oversampling choices run 0 ("None") to 20; Half x4 (3L) is 6 and
    // Full x4 (3L) is 16.
    const float lspHalfX4 = 6.0f / 20.0f, lspFullX4 = 16.0f / 20.0f;
    const std::vector<Candidate> candidates = {
        { "Vantor (LV2, True Peak, lookahead on, playing)", args[0], {}, {} },
        { "Vantor (VST3, True Peak, lookahead on, playing)",
          juce::File(args[0]).getParentDirectory().getParentDirectory().getChildFile("VST3/Vantor.vst3").getFullPathName(), {}, {} },
        { "x42-dpl (LV2, true peak)", "/usr/lib/lv2/dpl.lv2", "http://gareus.org/oss/lv2/dpl#stereo",
          { { "True Peak", 1.0f } } },
        { "LSP Limiter Stereo (LV2, Half x4 3L)", "/usr/lib/lv2/lsp-plugins.lv2",
          "http://lsp-plug.in/plugins/lv2/limiter_stereo", { { "Oversampling", lspHalfX4 } } },
        { "LSP Limiter Stereo (LV2, Full x4 3L)", "/usr/lib/lv2/lsp-plugins.lv2",
          "http://lsp-plug.in/plugins/lv2/limiter_stereo", { { "Oversampling", lspFullX4 } } },
    };

    hideUserLv2Folder();
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
    std::vector<std::unique_ptr<Transport>> transports;
    juce::MidiBuffer midi;
    std::vector<Runner> runners;

    for (const auto& candidate : candidates)
    {
        juce::String error;
        auto plugin = loadPlugin(formats, candidate.path, candidate.uri, rate, block, error);
        if (plugin == nullptr)
        {
            std::cerr << "skipped " << candidate.label << ": " << error << "\n";
            continue;
        }
        auto transport = std::make_unique<Transport>();
        transport->rate = rate;
        plugin->setPlayHead(transport.get());
        plugin->prepareToPlay(rate, block);
        // After prepareToPlay, which may reset an LV2 instance's control ports.
        for (const auto& [name, value] : candidate.normalisedSettings)
        {
            if (auto* param = findParameter(*plugin, name))
                param->setValueNotifyingHost(value);
            else
                std::cerr << candidate.label << ": no parameter \"" << name << "\"\n";
        }
        runners.push_back({ candidate.label, [p = plugin.get(), t = transport.get(), &midi](juce::AudioBuffer<float>& b) {
                               p->processBlock(b, midi);
                               t->position += b.getNumSamples();
                           } });
        plugins.push_back(std::move(plugin));
        transports.push_back(std::move(transport));
    }

    // Both keep their state from block to block: not optimised away.
    HalfBandUpsampler upsampler;
    upsampler.prepare(block);
    const juce::String upsamplerLabel = "Vantor 4x up-sampler alone (in-process)";
    runners.push_back({ upsamplerLabel, [&](juce::AudioBuffer<float>& b) {
                           upsampler.process(b.getReadPointer(0), b.getReadPointer(1), b.getNumSamples());
                       } });
    juce::dsp::Oversampling<float> juceUpsampler(2, 2, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple,
                                                 true, false);
    juceUpsampler.initProcessing((size_t) block);
    const juce::String juceUpsamplerLabel = "JUCE 4x up-sampler alone (same filters, in-process)";
    runners.push_back({ juceUpsamplerLabel, [&](juce::AudioBuffer<float>& b) {
                           juce::dsp::AudioBlock<float> audio(b.getArrayOfWritePointers(), 2, (size_t) b.getNumSamples());
                           juceUpsampler.processSamplesUp(audio);
                       } });

    // Rounds over all processors in turn, so that a busy spell of the machine
    // does not fall on one of them only; each keeps its best pass.
    for (int run = 0; run < runs; ++run)
        for (auto& runner : runners)
            runner.best = std::max(runner.best, timeOnePass(runner, signal, block, rate));

    std::cout << "Stereo, " << rate << " Hz, block " << block << ", " << seconds << " s of music-like signal, best of "
              << runs << " runs\n\n";
    std::cout << std::left << std::setw(62) << "processor" << std::right << std::setw(14) << "x real time"
              << std::setw(14) << "ns/sample" << std::setw(18) << "Vantor LV2 is" << std::setw(18) << "Vantor VST3 is"
              << "\n";
    const auto bestOf = [&](const juce::String& labelStart) {
        for (const auto& r : runners)
            if (r.label.startsWith(labelStart))
                return r.best;
        return 0.0;
    };
    const double vantorLv2 = bestOf("Vantor (LV2"), vantorVst3 = bestOf("Vantor (VST3");
    // A speed-up: how many times as fast as the processor of the row.
    const auto ratioColumn = [](double vantor, double other) {
        std::ostringstream column;
        if (vantor > 0.0)
            column << std::fixed << std::setprecision(2) << vantor / other << "x";
        return column.str();
    };
    for (const auto& r : runners)
        std::cout << std::left << std::setw(62) << r.label << std::right << std::fixed << std::setprecision(1)
                  << std::setw(14) << r.best << std::setw(14) << 1.0e9 / (r.best * rate) << std::setw(18)
                  << ratioColumn(vantorLv2, r.best) << std::setw(18) << ratioColumn(vantorVst3, r.best) << "\n";

    const double ours = bestOf(upsamplerLabel), juces = bestOf(juceUpsamplerLabel);
    std::cout << "\nVantor's up-sampler costs " << std::setprecision(2) << juces / ours
              << " of what juce::dsp::Oversampling costs for the same output (" << std::setprecision(1)
              << 1.0e9 / (ours * rate) << " against " << 1.0e9 / (juces * rate) << " ns/sample).\n";
    return 0;
}
