// The processor under conditions no ordinary session produces: every rate
// from 8 kHz to 768 kHz (and 0), blocks of 1 to 65536 samples, smaller and
// larger than prepared, prepare repeated between blocks, and the editor
// created and destroyed while audio runs. Output always finite and under the
// ceiling, latency always the lookahead of the rate.
#include "PluginEditor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
const double stressRates[] = { 0.0,     8000.0,   11025.0,  16000.0,  22050.0,  32000.0,  44100.0, 48000.0,
                               88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0, 705600.0, 768000.0 };

// Programme material 6 dB over full scale with quiet gaps, continuous across
// blocks.
struct Programme
{
    double rate;
    juce::int64 position = 0;

    void fill(juce::AudioBuffer<float>& b)
    {
        const double r = rate > 0.0 ? rate : 44100.0;
        for (int i = 0; i < b.getNumSamples(); ++i, ++position)
        {
            const float level = (position / 4000) % 3 == 2 ? 0.001f : 2.0f;
            for (int ch = 0; ch < b.getNumChannels(); ++ch)
                b.setSample(ch, i, level * sine(1.0, 997.0 + 50.0 * ch, r, (int) (position % 1000000)));
        }
    }
};

// What has to hold after every block: finite output under the ceiling, and
// the latency of the rate's lookahead.
void expectSane(VantorAudioProcessor& p, const juce::AudioBuffer<float>& b, double rate, const std::string& where)
{
    const float ceiling = dbToGain(-1.0f);
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            ASSERT_TRUE(std::abs(b.getSample(ch, i)) <= ceiling)
                << where << ": channel " << ch << " sample " << i << " is " << b.getSample(ch, i);
    const double effective = rate > 0.0 ? rate : 44100.0;
    ASSERT_EQ(p.getLatencySamples(), (int) std::round(effective * Limiter::lookaheadSeconds)) << where;
}
} // namespace

TEST(Stress, EveryRateWithTinyHugeAndOversizedBlocks)
{
    struct Blocks
    {
        int prepared;
        int processed;
    };
    const Blocks table[] = { { 1, 1 },       { 1, 64 },       { 64, 1 },       { 512, 511 },
                             { 512, 4096 },  { 4096, 65536 }, { 65536, 3 },    { 65536, 65536 } };

    for (double rate : stressRates)
        for (const auto& blocks : table)
        {
            const auto where = std::to_string(rate) + " Hz, prepared " + std::to_string(blocks.prepared)
                               + ", blocks of " + std::to_string(blocks.processed);
            VantorAudioProcessor p;
            Transport playHead;
            p.setPlayHead(&playHead);
            p.prepareToPlay(rate, blocks.prepared);

            Programme programme { rate };
            juce::AudioBuffer<float> b(2, blocks.processed);
            juce::MidiBuffer midi;
            const int numBlocks = std::max(2, (int) (0.05 * (rate > 0.0 ? rate : 44100.0)) / blocks.processed);
            for (int k = 0; k < numBlocks; ++k)
            {
                programme.fill(b);
                p.processBlock(b, midi);
                ASSERT_NO_FATAL_FAILURE(expectSane(p, b, rate, where));
            }
        }
}

TEST(Stress, PrepareRepeatedBetweenBlocks)
{
    VantorAudioProcessor p;
    Transport playHead;
    p.setPlayHead(&playHead);
    juce::Random random(5);
    const int sizes[] = { 1, 2, 31, 480, 512, 4096, 65536 };
    juce::MidiBuffer midi;

    for (int k = 0; k < 120; ++k)
    {
        const double rate = stressRates[random.nextInt((int) std::size(stressRates))];
        const int prepared = sizes[random.nextInt((int) std::size(sizes))];
        p.prepareToPlay(rate, prepared);
        if (k % 3 == 0)
            p.prepareToPlay(rate, prepared); // twice in a row, as some hosts do

        Programme programme { rate, random.nextInt(100000) };
        juce::AudioBuffer<float> b(random.nextBool() ? 2 : 1, sizes[random.nextInt((int) std::size(sizes))]);
        for (int block = 0; block < 2; ++block)
        {
            programme.fill(b);
            p.processBlock(b, midi);
            ASSERT_NO_FATAL_FAILURE(expectSane(p, b, rate, "prepare " + std::to_string(k)));
        }
    }
}

TEST(Stress, EditorCreatedAndDestroyedWhileAudioRuns)
{
    VantorAudioProcessor p;
    Transport playHead;
    p.setPlayHead(&playHead);
    p.prepareToPlay(48000.0, 128);

    std::atomic<bool> stop { false };
    std::atomic<bool> clean { true };
    std::thread audio([&] {
        Programme programme { 48000.0 };
        juce::AudioBuffer<float> b(2, 128);
        juce::MidiBuffer midi;
        const float ceiling = dbToGain(-1.0f);
        while (! stop)
        {
            programme.fill(b);
            p.processBlock(b, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 128; ++i)
                    if (! (std::abs(b.getSample(ch, i)) <= ceiling))
                        clean = false;
        }
    });

    for (int k = 0; k < 8; ++k)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(p.createEditorIfNeeded());
        if (editor == nullptr)
        {
            ADD_FAILURE() << "no editor";
            break;
        }
        // Long enough for the graph's timer to read the meters a few times.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(150);
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
    stop = true;
    audio.join();
    EXPECT_TRUE(clean);
    EXPECT_EQ(p.getActiveEditor(), nullptr);
}
