/*
 * Drives a loaded plug-in as a host would and tabulates how its output and behaviour hold up.
 * runConformance loads it, forces stereo and maps Parameters::all to host parameters by name.
 * Conformance installs its Transport as play head, runs twenty rate and block-size rows, then six
 * named checks that each add a Row, and print renders the table and verdict. TestSignal supplies
 * the programme, Automation makes seeded random parameter changes, and OutputCheck counts
 * non-finite, subnormal and over-ceiling samples. Most checks process audio on a separate
 * std::thread while the calling thread keeps dispatching JUCE messages.
 */
#include "Conformance.h"

#include "AllocationCounter.h"
#include "Parameters.h"
#include "PluginLoader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <iostream>
#include <thread>

namespace
{
// Indices into Parameters::all. runConformance fills HostParameters in the same order, so these
// also index the host's parameters.
constexpr int numParameters = (int) Parameters::all.size();
constexpr int ceilingParameter = Parameters::indexOf(Parameters::limiterCeiling.id);
constexpr int lookaheadParameter = Parameters::indexOf(Parameters::limiterLookahead.id);

using HostParameters = std::array<juce::AudioProcessorParameter*, numParameters>;

// The largest output magnitude the ceiling choice with this normalised value
// allows (the choice index is the normalised value times the last index,
// rounded).
float ceilingGain(float normalised)
{
    constexpr auto& ceiling = Parameters::limiterCeiling;
    const int last = ceiling.numChoices - 1;
    // Rounds to the nearest choice. With five choices last is 4, and 0.5 gives floor(2.5) = 2, the
    // middle one. Values outside 0..1 are clamped to the first or last choice.
    const int index = juce::jlimit(0, last, (int) std::floor(normalised * (float) last + 0.5f));
    // Choice values are taken as decibels and turned into linear gain by 10^(dB/20), so −1 dB
    // gives about 0.891.
    return std::pow(10.0f, ceiling.choiceValues[(size_t) index] * 0.05f);
}

// What a host would object to in the output.
struct OutputCheck
{
    // The counters cover every channel sample, while samples counts sample frames: one per block
    // sample, not one per channel.
    juce::int64 samples = 0, nonFinite = 0, subnormal = 0, overCeiling = 0;
    float peak = 0.0f;

    void add(const juce::AudioBuffer<float>& buffer, int numSamples, float ceiling)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            const float* x = buffer.getReadPointer(ch);
            for (int i = 0; i < numSamples; ++i)
            {
                const float m = std::abs(x[i]);
                // Each bad sample lands in only one bucket, tested in this order. Zero is FP_ZERO,
                // so silence is never counted as subnormal.
                if (! std::isfinite(m))
                    ++nonFinite;
                else if (std::fpclassify(m) == FP_SUBNORMAL)
                    ++subnormal;
                else if (m > ceiling * (1.0f + 1.0e-6f))
                    ++overCeiling;
                if (std::isfinite(m))
                    peak = std::max(peak, m);
            }
        }
        samples += numSamples;
    }

    // A check that processed no samples never counts as clean.
    bool clean() const { return samples > 0 && nonFinite == 0 && subnormal == 0 && overCeiling == 0; }

    juce::String describe() const
    {
        // A zero peak prints as −200 dBFS, the floor passed to gainToDecibels.
        return "peak " + juce::String(juce::Decibels::gainToDecibels(peak, -200.0f), 2) + " dBFS, "
               + juce::String(nonFinite) + " NaN/inf, " + juce::String(subnormal) + " subnormal, "
               + juce::String(overCeiling) + " above the ceiling";
    }
};

// Programme material that makes every stage work: a loud passage with
// inter-sample peaks far above full scale, a quiet one for the low-level
// stage, and a fade that sinks through the subnormal range to silence.
struct TestSignal
{
    double rate = 48000.0;
    // Sample counter that carries on across fill calls, so consecutive blocks form one continuous
    // signal.
    juce::int64 position = 0;
    juce::Random random { 7 };

    void fill(juce::AudioBuffer<float>& buffer, int numSamples)
    {
        const double twoPi = juce::MathConstants<double>::twoPi;
        for (int i = 0; i < numSamples; ++i, ++position)
        {
            const double t = (double) position / rate;
            // A three-second cycle. In the first second the level is 2.0, twice full scale, and in
            // the second it is 0.003. In the third it falls as 10^(−45·(s − 2)): 10^−22.5 halfway
            // and 10^−45 at the end, below the smallest normal float of about 1.2e-38.
            const double section = std::fmod(t, 3.0);
            const double level = section < 1.0 ? 2.0 : (section < 2.0 ? 0.003 : std::pow(10.0, -45.0 * (section - 2.0)));
            // Noise lies within ±0.025, so a loud sample can reach 2.0 × (0.7 + 0.3 + 0.025) =
            // 2.05.
            const double noise = 0.05 * (random.nextDouble() - 0.5);
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample(ch, i, (float) (level * (0.7 * std::sin(twoPi * 997.0 * t + ch)
                                                          + 0.3 * std::sin(twoPi * 11000.5 * t) + noise)));
        }
    }
};

// Host automation: random normalised values for random parameters, except
// those a check holds still.
struct Automation
{
    const HostParameters& params;
    std::vector<int> held;
    juce::Random random;

    void change(int count)
    {
        for (int k = 0; k < count; ++k)
        {
            const int index = random.nextInt(numParameters);
            // A draw that lands on a held index is spent without a change, so count is the number
            // of attempts, not changes.
            if (std::find(held.begin(), held.end(), index) == held.end())
                params[(size_t) index]->setValue(random.nextFloat());
        }
    }
};

struct Row
{
    juce::String check;
    juce::String result;
    juce::String detail;
};

class Conformance
{
public:
    Conformance(juce::AudioPluginInstance& p, const HostParameters& ps) : plugin(p), params(ps)
    {
        // Every check's processBlock sees this Transport as play head. The destructor removes it
        // before the Transport itself is destroyed.
        plugin.setPlayHead(&transport);
    }

    ~Conformance() { plugin.setPlayHead(nullptr); }

    void run()
    {
        const double rates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };
        const int blocks[] = { 64, 128, 256, 512, 1024 };
        int row = 0;
        for (double rate : rates)
            for (int block : blocks)
            {
                // Four rates by five block sizes make twenty rows. row % 3 cycles the ceiling
                // choice through 0, 1 and 2, and row % 2 alternates the lookahead. Since 3 and 2
                // share no factor, every six consecutive rows cover all six pairings.
                processAtRate(rate, block, row % 3, (float) (row % 2));
                ++row;
            }

        latencyFollowsTheLookahead();
        stateRoundTripIsByteIdentical();
        stateFromABackgroundThreadWhileAudioRuns();
        parametersFromTheAudioAndMessageThreadsAtOnce();
        blocksLargerThanPrepared();
        editorOpenedWhileAudioRuns();
    }

    bool print() const
    {
        // The starting widths are the lengths of the headers Check, Result and Details.
        size_t widths[3] = { 5, 6, 7 };
        for (const auto& row : rows)
        {
            widths[0] = std::max(widths[0], (size_t) row.check.length());
            widths[1] = std::max(widths[1], (size_t) row.result.length());
        }
        const auto line = [&](const juce::String& a, const juce::String& b, const juce::String& c) {
            std::cout << "| " << a.paddedRight(' ', (int) widths[0]) << " | " << b.paddedRight(' ', (int) widths[1])
                      << " | " << c << " |\n";
        };
        std::cout << "\nHost conformance: " << plugin.getName() << " ("
                  << plugin.getPluginDescription().pluginFormatName << ")\n\n";
        line("Check", "Result", "Details");
        line(juce::String::repeatedString("-", (int) widths[0]), juce::String::repeatedString("-", (int) widths[1]),
             "-------");
        bool passed = true;
        for (const auto& row : rows)
        {
            line(row.check, row.result, row.detail);
            // Only FAIL fails the run; n/a and skipped rows count as passed.
            passed = passed && row.result != "FAIL";
        }
        std::cout << "\n" << (passed ? "conformance: every check passed" : "conformance: FAILED") << std::endl;
        return passed;
    }

private:
    void add(const juce::String& check, bool passed, const juce::String& detail)
    {
        rows.push_back({ check, passed ? "pass" : "FAIL", detail });
    }

    void prepare(double rate, int block)
    {
        // Released before preparing again, so each check starts from a fresh prepareToPlay at its
        // own rate and block size, with the transport back at sample 0.
        plugin.releaseResources();
        transport.rate = rate;
        transport.position = 0;
        plugin.prepareToPlay(rate, block);
    }

    // Lets the message thread deliver what the plug-in and the host's
    // wrapper queued for it (parameter echoes, latency changes).
    static void settle(int milliseconds = 60)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
    }

    // One block of silence from this thread, then the messages it caused.
    void processSilenceAndSettle()
    {
        juce::AudioBuffer<float> silence(2, plugin.getBlockSize());
        silence.clear();
        juce::MidiBuffer midi;
        plugin.processBlock(silence, midi);
        settle();
    }

    // Runs audio on its own thread while this thread goes on dispatching
    // messages, as a host's main loop does, with messageWork in between.
    static void whileAudioRuns(const std::function<void()>& audio, const std::function<bool()>& messageWork = {})
    {
        std::atomic<bool> audioDone { false };
        std::thread audioThread([&] {
            audio();
            audioDone = true;
        });
        // Once messageWork returns false it is not called again, but dispatching goes on in 2 ms
        // slices until the audio thread finishes.
        bool working = messageWork != nullptr;
        while (! audioDone)
        {
            if (working)
                working = messageWork();
            juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
        }
        audioThread.join();
    }

    void randomise(juce::Random& random)
    {
        // Uses setValueNotifyingHost, unlike Automation's setValue. One silent block then lets the
        // changes reach the processor and their messages settle.
        for (auto* p : params)
            p->setValueNotifyingHost(random.nextFloat());
        processSilenceAndSettle();
    }

    std::array<float, numParameters> values() const
    {
        std::array<float, numParameters> v {};
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = params[i]->getValue();
        return v;
    }

    // Automation of every parameter but the ceiling and the lookahead: the
    // ceiling is held so that the output can be held to it exactly, the
    // lookahead because its changes are latency changes, which JUCE's VST3
    // wrapper reports by posting a message. Allocations are counted while
    // the plug-in processes and, as the wrapper's own share, while the
    // wrapper runs with the plug-in bypassed; the plug-in may add none.
    void processAtRate(double rate, int block, int ceilingChoice, float lookahead)
    {
        prepare(rate, block);
        // Ceiling choice 0, 1 or 2 becomes normalised 0, 0.5 or 1, and ceiling below is the gain
        // ceilingGain gives for that same value.
        params[ceilingParameter]->setValueNotifyingHost((float) ceilingChoice * 0.5f);
        params[lookaheadParameter]->setValueNotifyingHost(lookahead);
        const float ceiling = ceilingGain((float) ceilingChoice * 0.5f);
        // Enough blocks for one second, rounded up: 44100 Hz in blocks of 64 gives 689.06, so 690
        // blocks.
        const int numBlocks = (int) std::ceil(rate / block); // one second
        juce::AudioBuffer<float> buffer(2, block);
        OutputCheck output;
        // allocations[0] is counted on the bypassed pass and allocations[1] on the processing
        // pass.
        std::size_t allocations[2] = { 0, 0 };
        auto* bypass = plugin.getBypassParameter();

        whileAudioRuns([&] {
            juce::MidiBuffer midi;
            // Two passes over identical material. A fresh TestSignal and an Automation with the
            // same seed each time mean both passes see the same input and the same parameter
            // changes.
            for (int processing = 0; processing < 2; ++processing)
            {
                if (bypass != nullptr)
                    bypass->setValue(processing == 1 ? 0.0f : 1.0f);
                TestSignal signal { rate };
                Automation automation { params, { ceilingParameter, lookaheadParameter },
                                        juce::Random((juce::int64) rate + block) };
                for (int b = 0; b < numBlocks; ++b)
                {
                    // One change attempt per 32 samples: 64-sample blocks get 2, and 1024-sample
                    // blocks get 32.
                    automation.change(block / 32);
                    signal.fill(buffer, block);
                    {
                        ScopedAllocationCounter counter;
                        if (processing == 1 || bypass != nullptr)
                            plugin.processBlock(buffer, midi);
                        else
                            plugin.processBlockBypassed(buffer, midi);
                        allocations[processing] += counter.count();
                    }
                    transport.position += block;
                    // Only the processing pass's output is held to the ceiling.
                    if (processing == 1)
                        output.add(buffer, block, ceiling);
                }
            }
        });

        add(juce::String(rate, 0) + " Hz, blocks of " + juce::String(block) + ", a change per 32 samples",
            output.clean() && allocations[1] <= allocations[0],
            juce::String(numBlocks) + " blocks, lookahead " + (lookahead == 0.0f ? "on" : "off") + ", "
                + output.describe() + ", " + juce::String((juce::int64) allocations[1]) + " allocations ("
                + juce::String((juce::int64) allocations[0]) + " with the plug-in bypassed)");
    }

    void latencyFollowsTheLookahead()
    {
        juce::String detail;
        bool passed = true;
        for (double rate : { 44100.0, 96000.0 })
        {
            prepare(rate, 512);
            // One millisecond of latency, rounded: 44 samples at 44100 Hz and 96 at 96000 Hz.
            const int expected = (int) std::round(rate * 0.001);
            // Switched from 0 to 1 and back to 0, so the latency must be reported, drop to 0, and
            // be reported again.
            for (float lookahead : { 0.0f, 1.0f, 0.0f })
            {
                params[lookaheadParameter]->setValueNotifyingHost(lookahead);
                // The block and the message dispatch give the plug-in and the wrapper a chance to
                // report the new latency before it is read.
                processSilenceAndSettle();
                const int latency = plugin.getLatencySamples();
                passed = passed && latency == (lookahead == 0.0f ? expected : 0);
                detail << (detail.isEmpty() ? "" : ", ") << juce::String(rate, 0) << " Hz "
                       << (lookahead == 0.0f ? "on " : "off ") << latency;
            }
        }
        add("latency follows the lookahead switch", passed, detail);
    }

    // A state block from random settings. The block holds all nine values,
    // so a plug-in that gives back the same bytes has restored every one.
    juce::MemoryBlock saveRandomState(juce::Random& random)
    {
        randomise(random);
        juce::MemoryBlock block;
        plugin.getStateInformation(block);
        return block;
    }

    void stateRoundTripIsByteIdentical()
    {
        prepare(48000.0, 512);
        juce::Random random(11);
        const auto saved = saveRandomState(random);

        // Fresh random values go in before the restore, so setStateInformation must actually
        // change them for the bytes to match.
        randomise(random);
        plugin.setStateInformation(saved.getData(), (int) saved.getSize());
        juce::MemoryBlock immediately, later;
        // The state is read at once and again after a block and a settle, which catches values
        // that queued messages later overwrite.
        plugin.getStateInformation(immediately);
        processSilenceAndSettle();
        plugin.getStateInformation(later);

        add("getState after setState is byte-identical", immediately == saved && later == saved,
            juce::String((int) saved.getSize()) + " bytes, " + (immediately == saved ? "identical" : "DIFFERENT")
                + " at once, " + (later == saved ? "identical" : "DIFFERENT") + " after a block");
    }

    void stateFromABackgroundThreadWhileAudioRuns()
    {
        prepare(48000.0, 256);
        juce::Random random(12);
        juce::MemoryBlock states[2];
        float ceiling = 0.0f;
        for (auto& state : states)
        {
            state = saveRandomState(random);
            // The two states may hold different ceilings, and either may be in force at any
            // moment, so output is held to the larger gain.
            ceiling = std::max(ceiling, ceilingGain(params[ceilingParameter]->getValue()));
        }

        std::atomic<bool> restoring { true };
        std::thread background([&] {
            for (int k = 0; k < 100; ++k)
                plugin.setStateInformation(states[k % 2].getData(), (int) states[k % 2].getSize());
            restoring = false;
        });

        TestSignal signal { 48000.0 };
        juce::AudioBuffer<float> buffer(2, 256);
        OutputCheck output;
        int numBlocks = 0;
        whileAudioRuns([&] {
            juce::MidiBuffer midi;
            // Audio keeps going until the restores finish and at least 200 blocks have run.
            while (restoring || numBlocks < 200)
            {
                signal.fill(buffer, 256);
                plugin.processBlock(buffer, midi);
                output.add(buffer, 256, ceiling);
                ++numBlocks;
            }
        });
        // Audio stops only after restoring goes false, which the background thread sets after its
        // last restore, so this join returns promptly.
        background.join();

        processSilenceAndSettle();
        juce::MemoryBlock after;
        plugin.getStateInformation(after);
        const bool lastStateHolds = after == states[1];
        add("setState from a background thread while audio runs", output.clean() && lastStateHolds,
            "100 restores during " + juce::String(numBlocks) + " blocks, " + output.describe() + ", last state "
                + (lastStateHolds ? "holds" : "LOST"));
    }

    void parametersFromTheAudioAndMessageThreadsAtOnce()
    {
        prepare(48000.0, 256);
        TestSignal signal { 48000.0 };
        // The held list is empty, so the audio side may change any parameter, including the
        // ceiling and the lookahead.
        Automation audioAutomation { params, {}, juce::Random(13) };
        juce::Random messageRandom(14);
        juce::AudioBuffer<float> buffer(2, 256);
        OutputCheck output;
        const int numBlocks = 600;
        int messageChanges = 0;

        whileAudioRuns(
            [&] {
                juce::MidiBuffer midi;
                for (int b = 0; b < numBlocks; ++b)
                {
                    audioAutomation.change(8);
                    signal.fill(buffer, 256);
                    plugin.processBlock(buffer, midi);
                    // The ceiling moves during this check, so output is held to the gain of the
                    // last ceiling choice.
                    output.add(buffer, 256, ceilingGain(1.0f));
                }
            },
            [&] {
                // One notifying change per dispatch round, on whichever parameter the message
                // thread draws.
                params[(size_t) messageRandom.nextInt(numParameters)]->setValueNotifyingHost(messageRandom.nextFloat());
                ++messageChanges;
                return true;
            });

        // Afterwards the values a host sets are the values it reads back.
        std::array<float, numParameters> wanted {};
        for (size_t i = 0; i < wanted.size(); ++i)
        {
            // Alternating 1 and 0, the two ends of the normalised range.
            wanted[i] = i % 2 == 0 ? 1.0f : 0.0f;
            params[i]->setValueNotifyingHost(wanted[i]);
        }
        // Two rounds of a block and a settle let any late changes from the concurrent phase arrive
        // before the values are compared exactly.
        processSilenceAndSettle();
        processSilenceAndSettle();
        const bool valuesStick = values() == wanted;

        add("parameters from the audio and message threads at once", output.clean() && valuesStick,
            juce::String(numBlocks * 8) + " changes from audio, " + juce::String(messageChanges) + " from messages, "
                + output.describe() + ", later values " + (valuesStick ? "stick" : "DO NOT stick"));
    }

    void blocksLargerThanPrepared()
    {
        const juce::String check = "blocks larger than prepared (256)";
        if (plugin.getPluginDescription().pluginFormatName == "VST3")
        {
            // The VST3 contract forbids it, and JUCE 7.0.5's VST3 wrapper
            // copies such a block into a scratch buffer of the prepared size
            // before the plug-in sees it: the heap is corrupted whatever the
            // plug-in does. The processor itself is checked in-process.
            rows.push_back({ check, "n/a",
                             "not sent: VST3 hosts must stay within maxSamplesPerBlock, and JUCE 7.0.5's VST3 "
                             "wrapper overruns its buffer before the plug-in is called" });
            return;
        }

        prepare(48000.0, 256);
        params[ceilingParameter]->setValueNotifyingHost(0.5f);
        const float ceiling = ceilingGain(0.5f);
        TestSignal signal { 48000.0 };
        Automation automation { params, { ceilingParameter }, juce::Random(15) };
        const int sizes[] = { 257, 1000, 4096, 16384 };
        // One buffer sized for the largest block; each block below reuses its channel memory.
        juce::AudioBuffer<float> buffer(2, 16384);
        OutputCheck output;

        whileAudioRuns([&] {
            juce::MidiBuffer midi;
            for (int k = 0; k < 40; ++k)
            {
                // Forty blocks cycle through the four sizes, ten of each; 257 is just one past the
                // prepared 256.
                const int n = sizes[k % 4];
                // This AudioBuffer constructor refers to buffer's existing channel data for n
                // samples instead of allocating its own.
                juce::AudioBuffer<float> block(buffer.getArrayOfWritePointers(), 2, n);
                // 257 / 32 rounds down to 8 change attempts, and 16384 / 32 gives 512.
                automation.change(n / 32);
                signal.fill(block, n);
                plugin.processBlock(block, midi);
                transport.position += n;
                output.add(block, n, ceiling);
            }
        });
        add(check, output.clean(), "blocks of 257 to 16384, " + output.describe());
    }

    void editorOpenedWhileAudioRuns()
    {
        const juce::String check = "editor opened while audio runs";
        // Without a DISPLAY variable or any display, no editor can be shown, so the row is
        // recorded as skipped, which does not fail the run.
        if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty()
            || juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            rows.push_back({ check, "skipped", "no display (run under xvfb-run)" });
            return;
        }

        prepare(48000.0, 256);
        params[ceilingParameter]->setValueNotifyingHost(1.0f);
        TestSignal signal { 48000.0 };
        Automation automation { params, { ceilingParameter }, juce::Random(16) };
        juce::AudioBuffer<float> buffer(2, 256);
        OutputCheck output;
        std::atomic<bool> editing { true };
        int opened = 0;
        juce::String problem;

        // A plain thread rather than whileAudioRuns, because this thread must create, show and
        // destroy editors between dispatch periods.
        std::thread audio([&] {
            juce::MidiBuffer midi;
            while (editing)
            {
                automation.change(8);
                signal.fill(buffer, 256);
                plugin.processBlock(buffer, midi);
                output.add(buffer, 256, ceilingGain(1.0f));
            }
        });

        for (int k = 0; k < 3; ++k)
        {
            // Owned here, so reset destroys the editor while audio is still running.
            std::unique_ptr<juce::AudioProcessorEditor> editor(plugin.createEditorIfNeeded());
            if (editor == nullptr)
            {
                problem = "no editor";
                break;
            }
            editor->setTopLeftPosition(40, 40);
            editor->addToDesktop(0);
            editor->setVisible(true);
            // 800 ms of message dispatch lets the window appear and paint.
            settle(800);
            if (editor->getWidth() <= 0 || editor->getHeight() <= 0)
                problem = "an empty editor";
            // Counted even when the editor came up empty; problem records that case.
            ++opened;
            editor.reset();
            settle(100);
        }
        // Cleared after the loop, including after a break for a missing editor, so the audio
        // thread always stops.
        editing = false;
        audio.join();

        add(check, output.clean() && problem.isEmpty() && opened == 3,
            "opened and closed " + juce::String(opened) + " times, " + output.describe()
                + (problem.isEmpty() ? juce::String() : ", " + problem));
    }

    juce::AudioPluginInstance& plugin;
    const HostParameters& params;
    Transport transport;
    std::vector<Row> rows;
};
} // namespace

bool runConformance(const juce::String& path, const juce::String& uri)
{
    hideUserLv2Folder();
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    juce::String error;
    auto plugin = loadPlugin(formats, path, uri, 48000.0, 512, error);
    if (plugin == nullptr)
    {
        std::cerr << "vantor-host: " << error << std::endl;
        return false;
    }

    // Released before the layout change; every check prepares again through prepare.
    plugin->releaseResources();
    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add(juce::AudioChannelSet::stereo());
    stereo.outputBuses.add(juce::AudioChannelSet::stereo());
    if (! plugin->setBusesLayout(stereo))
    {
        std::cerr << "vantor-host: the plug-in refused stereo" << std::endl;
        return false;
    }

    HostParameters params {};
    for (size_t i = 0; i < params.size(); ++i)
        if ((params[i] = findParameter(*plugin, Parameters::all[i].name)) == nullptr)
        {
            std::cerr << "vantor-host: no parameter named " << Parameters::all[i].name << std::endl;
            return false;
        }

    // params lives on this stack frame and outlives conformance, which holds a reference to it.
    Conformance conformance(*plugin, params);
    conformance.run();
    const bool passed = conformance.print();
    plugin->releaseResources();
    return passed;
}
