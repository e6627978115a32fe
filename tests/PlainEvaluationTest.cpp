// The processor's optimised sample loops against a plain per-sample
// evaluation of the same chain, on varied signals, settings, rates, block
// sizes and transport states.
#include "PlainReference.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
enum class Material
{
    music,
    quietThenLoud,
    hotNoise,
    sweep
};

juce::AudioBuffer<float> makeMaterial(Material m, int n, double rate)
{
    // A fixed seed gives the same material on every run. It is built once and copied, so both
    // chains get identical input.
    juce::Random random(42);
    return makeBuffer(2, n, [&](int ch, int i) {
        const double t = i / rate;
        switch (m)
        {
            case Material::music:
            {
                // The level cycles every 1.5 s. For example, t = 0.7 gives fmod 0.7, which selects
                // 0.4.
                const double level = std::fmod(t, 1.5) < 0.5 ? 0.003 : (std::fmod(t, 1.5) < 1.0 ? 0.4 : 1.3);
                return (float) level * (0.6f * sine(1.0, 110.0, rate, i, ch) + 0.3f * sine(1.0, 5000.0, rate, i))
                       + 0.01f * (random.nextFloat() - 0.5f);
            }
            case Material::quietThenLoud:
                // The signal is silent until 0.2 s, very quiet until 0.7 s, then loud.
                return t < 0.7 ? (t < 0.2 ? 0.0f : sine(0.002, 300.0, rate, i)) : sine(1.8, 300.0 + ch, rate, i);
            case Material::hotNoise:
                // Uniform noise in [-2, 2).
                return 4.0f * (random.nextFloat() - 0.5f);
            case Material::sweep:
                return sine(0.95, 20.0 + 12000.0 * t, rate, i, ch * 0.5);
        }
        return 0.0f;
    });
}

struct Case
{
    double rate;
    int block;
    Material material;
    plain::Settings settings;
    // In mode 2, blocks 0 to 4 play, blocks 5 to 9 stop, and so on.
    int transport; // 0 playing, 1 stopped, 2 toggling every few blocks
    bool switchLookahead = false; // every seven blocks
};

// Converts plain settings to parameter units. Seconds become ms. The ceiling becomes a choice
// index: -3 dB gives 0 and -0.2 dB gives 2. True peak and lookahead on are both choice 0.
void apply(VantorAudioProcessor& p, const plain::Settings& s)
{
    setParam(p, "LOW_LEVEL_THRESHOLD", s.thresholdDb);
    setParam(p, "LOW_LEVEL_GAIN_RANGE", s.gainRangeDb);
    setParam(p, "LOW_LEVEL_ATTACK", s.attackSeconds);
    setParam(p, "LOW_LEVEL_RELEASE", s.lowReleaseSeconds * 1000.0f);
    setParam(p, "LIMITER_INPUT_GAIN", s.inputGainDb);
    setParam(p, "LIMITER_CEILING", s.ceilingDb < -2.0f ? 0.0f : (s.ceilingDb < -0.5f ? 1.0f : 2.0f));
    setParam(p, "LIMITER_RELEASE", s.limiterReleaseSeconds * 1000.0f);
    setParam(p, "LIMITER_MODE", s.truePeakMode ? 0.0f : 1.0f);
    setParam(p, "LIMITER_LOOKAHEAD", s.lookaheadOn ? 0.0f : 1.0f);
}
} // namespace

TEST(PlainEvaluation, OptimisedChainMatches)
{
    plain::Settings defaults;
    plain::Settings softNoLookahead;
    softNoLookahead.truePeakMode = false;
    softNoLookahead.lookaheadOn = false;
    softNoLookahead.ceilingDb = -0.2f;
    plain::Settings aggressive;
    aggressive.thresholdDb = -12.0f;
    aggressive.gainRangeDb = 9.0f;
    aggressive.attackSeconds = 0.25f;
    aggressive.lowReleaseSeconds = 0.01f;
    aggressive.inputGainDb = 12.0f;
    aggressive.ceilingDb = -3.0f;
    aggressive.limiterReleaseSeconds = 0.3f;
    plain::Settings gentle;
    gentle.thresholdDb = -30.0f;
    gentle.gainRangeDb = 6.0f;
    gentle.attackSeconds = 3.0f;
    gentle.lowReleaseSeconds = 0.35f;
    gentle.limiterReleaseSeconds = 0.01f;
    gentle.truePeakMode = false;

    // Block size 7 at 22050 Hz, and 1000 at 48000 Hz, leave a shorter final block.
    const Case cases[] = {
        { 44100.0, 512, Material::music, defaults, 0 },
        { 48000.0, 64, Material::music, aggressive, 2, true },
        { 48000.0, 1000, Material::quietThenLoud, gentle, 0 },
        { 96000.0, 32, Material::hotNoise, softNoLookahead, 0 },
        { 44100.0, 4096, Material::sweep, aggressive, 1 },
        { 192000.0, 512, Material::quietThenLoud, defaults, 2 },
        { 22050.0, 7, Material::music, gentle, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.rate) + " Hz, block " + juce::String(c.block) + ", material "
                     + juce::String((int) c.material) + ", transport " + juce::String(c.transport));
        const int n = (int) (c.rate * 2.0);
        auto actual = makeMaterial(c.material, n, c.rate);
        auto expected = actual;

        VantorAudioProcessor p;
        Transport head;
        p.setPlayHead(&head);
        apply(p, c.settings);
        // The settings are applied before prepareToPlay, so the processor starts from them just as
        // the reference does.
        p.prepareToPlay(c.rate, c.block);
        plain::Chain reference(c.rate, c.block);
        juce::MidiBuffer midi;

        int blockNumber = 0;
        for (int start = 0; start < n; start += c.block, ++blockNumber)
        {
            // The last block holds only the remaining samples.
            const int len = std::min(c.block, n - start);
            const bool playing = c.transport == 0 || (c.transport == 2 && (blockNumber / 5) % 2 == 0);
            head.playing = playing;
            plain::Settings settings = c.settings;
            // Lookahead flips for blocks 7 to 13, 21 to 27, and so on. The processor and the
            // reference get the same value each block.
            if (c.switchLookahead && (blockNumber / 7) % 2 == 1)
                settings.lookaheadOn = ! settings.lookaheadOn;
            setParam(p, "LIMITER_LOOKAHEAD", settings.lookaheadOn ? 0.0f : 1.0f);
            // slice shares the channel data of actual from start onwards, so processBlock writes
            // in place.
            juce::AudioBuffer<float> slice(actual.getArrayOfWritePointers(), 2, start, len);
            p.processBlock(slice, midi);
            reference.process(expected.getWritePointer(0, start), expected.getWritePointer(1, start), len, playing,
                              settings);
        }

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                ASSERT_NEAR(actual.getSample(ch, i), expected.getSample(ch, i), 1e-6f) << "channel " << ch << " sample " << i;
        // Comparing end states catches drift in the stage and the limiter that the samples might
        // not show.
        EXPECT_NEAR(p.lowLevelStage.getCurrentGainDb(), reference.currentGainDb, 1e-5f);
        EXPECT_NEAR(p.limiter.getGainReductionDb(), reference.gainReductionDb, 1e-4f);
        if (c.transport != 1)
        {
            EXPECT_NEAR(p.crestFactorMeter.momentaryCrestDb.load(), reference.momentary, 1e-3f);
            EXPECT_NEAR(p.crestFactorMeter.integratedCrestDb.load(), reference.integrated, 1e-3f);
        }
    }
}
