// The per-block frame: preparation, latency reports, the order of the stages,
// long blocks, surplus channels, malformed input and the real-time rules.
#include "AllocationCounter.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace
{
struct Frame : ::testing::Test
{
    VantorAudioProcessor p;
    Transport playHead;
    juce::MidiBuffer midi;

    void SetUp() override { p.setPlayHead(&playHead); }

    void process(juce::AudioBuffer<float>& b) { p.processBlock(b, midi); }

    void processSilence(int n, int channels = 2)
    {
        juce::AudioBuffer<float> b(channels, n);
        b.clear();
        process(b);
    }

    // Music-like test signal: two sines with a slow swell and some noise.
    static juce::AudioBuffer<float> music(int n, double rate, float level = 0.5f)
    {
        juce::Random random(1234);
        return makeBuffer(2, n, [&](int ch, int i) {
            const float swell = 0.5f + 0.5f * (float) std::sin(i / rate * 1.3);
            return level * swell * (0.6f * sine(1.0, 220.0 + ch, rate, i) + 0.3f * sine(1.0, 3100.0, rate, i, ch))
                   + 0.02f * (random.nextFloat() - 0.5f);
        });
    }

    static bool allFinite(const juce::AudioBuffer<float>& b)
    {
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                if (! std::isfinite(b.getSample(ch, i)))
                    return false;
        return true;
    }
};
} // namespace

TEST_F(Frame, LatencyFollowsLookahead)
{
    struct Case
    {
        double hostRate;
        int expected;
    };
    for (const auto& c : { Case { 44100.0, 44 }, Case { 48000.0, 48 }, Case { 96000.0, 96 }, Case { 0.0, 44 } })
    {
        VantorAudioProcessor fresh;
        fresh.prepareToPlay(c.hostRate, 256);
        EXPECT_EQ(fresh.getLatencySamples(), 0) << "nothing is known before the first block";
        juce::AudioBuffer<float> b(2, 64);
        b.clear();
        fresh.processBlock(b, midi);
        EXPECT_EQ(fresh.getLatencySamples(), c.expected) << c.hostRate;
        EXPECT_EQ(fresh.limiter.getMaxLookaheadSamples(), (int) std::ceil(Limiter::lookaheadSeconds * (c.hostRate > 0 ? c.hostRate : 44100.0)));

        setParam(fresh, "LIMITER_LOOKAHEAD", 1.0f);
        fresh.processBlock(b, midi);
        EXPECT_EQ(fresh.getLatencySamples(), 0);
        setParam(fresh, "LIMITER_LOOKAHEAD", 0.0f);
        juce::AudioBuffer<float> empty(2, 0);
        fresh.processBlock(empty, midi);
        EXPECT_EQ(fresh.getLatencySamples(), c.expected) << "reported even for a block without samples";

        fresh.prepareToPlay(c.hostRate, 256);
        EXPECT_EQ(fresh.getLatencySamples(), c.expected) << "a new prepare keeps the last lookahead";
    }
}

TEST_F(Frame, ZeroRateUsesDefaultsExceptForTheCrestWindow)
{
    p.prepareToPlay(0.0, 128);
    EXPECT_EQ(p.inputMeter.clock.samplesPerPoint, 735.0);
    EXPECT_EQ(p.lowLevelStage.getSampleRate(), 44100.0);
    EXPECT_EQ(p.limiter.getSampleRate(), 44100.0);
    EXPECT_EQ(p.crestFactorMeter.calc.getWindowSize(), 1);
}

TEST_F(Frame, InputHistoryRecordsTheUnprocessedMidSignal)
{
    p.prepareToPlay(48000.0, 800);
    setParam(p, "LIMITER_INPUT_GAIN", 18.0f);
    // Left 0.5 and right -0.1 give a mid of 0.2 whatever the stages do.
    auto b = makeBuffer(2, 800, [](int ch, int) { return ch == 0 ? 0.5f : -0.1f; });
    process(b);
    float points[360];
    p.inputMeter.history.snapshot(points);
    EXPECT_FLOAT_EQ(points[359], 0.2f);
    EXPECT_EQ(p.inputMeter.history.writeCount.load(), 1u);

    // A mono buffer uses channel 0 alone.
    auto mono = makeBuffer(1, 800, [](int, int i) { return i == 10 ? -0.7f : 0.1f; });
    process(mono);
    p.inputMeter.history.snapshot(points);
    EXPECT_FLOAT_EQ(points[359], 0.7f);
}

TEST_F(Frame, BeforePrepareTheLimiterIsSkipped)
{
    auto b = makeBuffer(2, 1000, [](int, int) { return 0.9f; });
    playHead.playing = false;
    process(b);
    EXPECT_FLOAT_EQ(b.getSample(0, 999), 0.9f) << "no limiting, no boost while stopped";
    EXPECT_EQ(p.inputMeter.history.writeCount.load(), 1u);
    EXPECT_EQ(p.limiter.history.writeCount.load(), 0u);
}

// The engine works out its coefficients, gains and thresholds when the
// setting they come from changes, not on every block; its output must stay
// the very one it gave when it worked them out on every block. A render with
// automation of every setting, ramps, a stopped stretch and a new prepare at
// another rate gives the same audio at block sizes 1, 32, 64 and 512, and the
// audio and the crest meter's values (read every 512 samples, where every
// block size ends a block) are the ones recorded from that engine.
TEST_F(Frame, AutomatedRenderMatchesTheRecordedOneAtEveryBlockSize)
{
    constexpr int step = 512; // every change falls on a multiple: the same sample at every block size
    constexpr int steps = 96;
    constexpr int reprepareStep = 64; // from here on at 44.1 kHz

    // Quiet, middling and loud stretches in turn, so that both stages act.
    juce::Random random(99);
    auto source = makeBuffer(2, steps * step, [&](int ch, int i) {
        const float levels[] = { 0.002f, 0.05f, 1.6f, 0.3f };
        const float level = levels[(i / 3000) % 4];
        return level * (0.6f * sine(1.0, 180.0 + ch, 48000.0, i) + 0.3f * sine(1.0, 6100.0, 48000.0, i, ch))
               + level * 0.05f * (random.nextFloat() - 0.5f);
    });

    // What is set at the start of a step, as a host's automation would.
    const auto automate = [](VantorAudioProcessor& q, Transport& head, int s) {
        struct Change
        {
            int step;
            const char* id;
            float value;
        };
        const Change changes[] = {
            { 0, "LOW_LEVEL_THRESHOLD", -30.0f },   { 0, "LIMITER_INPUT_GAIN", 6.0f },
            { 8, "LIMITER_RELEASE", 200.0f },       { 12, "LOW_LEVEL_THRESHOLD", -20.0f },
            { 12, "LOW_LEVEL_GAIN_RANGE", 9.0f },   { 14, "LOW_LEVEL_ATTACK", 0.25f },
            { 14, "LOW_LEVEL_RELEASE", 10.0f },     { 20, "LIMITER_CEILING", 0.0f },
            { 22, "LIMITER_MODE", 1.0f },           { 26, "LIMITER_LOOKAHEAD", 1.0f },
            { 30, "LIMITER_CEILING", 2.0f },        { 34, "LIMITER_LOOKAHEAD", 0.0f },
            { 40, "LOW_LEVEL_GAIN_RANGE", 1.0f },   { 44, "LIMITER_MODE", 0.0f },
            { 44, "LOW_LEVEL_ATTACK", 3.0f },       { 48, "LIMITER_RELEASE", 10.0f },
            { 72, "LOW_LEVEL_RELEASE", 350.0f },    { 80, "LIMITER_CEILING", 1.0f },
        };
        for (const auto& c : changes)
            if (c.step == s)
                setParam(q, c.id, c.value);
        // Ramps, one value a step: the input gain and the threshold glide.
        if (s >= 50 && s < 70)
            setParam(q, "LIMITER_INPUT_GAIN", 3.0f + 0.7f * (float) (s - 50));
        if (s >= 56 && s < 90)
            setParam(q, "LOW_LEVEL_THRESHOLD", -48.0f + 0.9f * (float) (s - 56));
        head.playing = s < 16 || s >= 19;
    };

    // FNV-1a over the bit patterns.
    struct Fingerprint
    {
        std::uint64_t hash = 14695981039346656037ull;
        void add(float v)
        {
            std::uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            for (int k = 0; k < 4; ++k)
                hash = (hash ^ ((bits >> (8 * k)) & 0xffu)) * 1099511628211ull;
        }
    };

    // Recorded with glibc's libm on x86-64; another libm may round a power,
    // an exponential or a logarithm differently, and there the block sizes
    // are only compared with each other.
#if defined(__GLIBC__) && defined(__x86_64__)
    const std::optional<std::pair<std::uint64_t, std::uint64_t>> recorded { { 0x98af6a7660c326baull,
                                                                               0x9fb2bacac568a940ull } };
#else
    const std::optional<std::pair<std::uint64_t, std::uint64_t>> recorded;
#endif

    // The audio's and the meters' fingerprints of a render in blocks of
    // block samples.
    const auto render = [&](int block, bool metersActive) {
        VantorAudioProcessor q;
        q.setMetersActive(metersActive);
        Transport head;
        q.setPlayHead(&head);
        q.prepareToPlay(48000.0, block);
        auto audio = source;
        Fingerprint meters;
        for (int s = 0; s < steps; ++s)
        {
            if (s == reprepareStep)
                q.prepareToPlay(44100.0, block);
            automate(q, head, s);
            juce::AudioBuffer<float> stepAudio(audio.getArrayOfWritePointers(), 2, s * step, step);
            processInBlocks(q, stepAudio, block);
            meters.add(q.crestFactorMeter.momentaryCrestDb.load());
            meters.add(q.crestFactorMeter.integratedCrestDb.load());
        }

        Fingerprint output;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                output.add(audio.getSample(ch, i));
        return std::pair<std::uint64_t, std::uint64_t> { output.hash, meters.hash };
    };

    std::optional<std::pair<std::uint64_t, std::uint64_t>> first;
    for (int block : { 1, 32, 64, 512 })
    {
        SCOPED_TRACE(block);
        const auto got = render(block, true);
        if (! first)
            first = got;
        EXPECT_EQ(got.first, first->first) << "audio against block size 1";
        if (recorded)
        {
            EXPECT_EQ(got.first, recorded->first) << std::hex << "audio fingerprint " << got.first;
            EXPECT_EQ(got.second, recorded->second) << std::hex << "meters fingerprint " << got.second;
        }
    }

    // An offline analysis leaves the meters out: not a sample changes, and
    // the meters stay where they started.
    const auto withoutMeters = render(64, false);
    EXPECT_EQ(withoutMeters.first, first->first);
    EXPECT_NE(withoutMeters.second, first->second);
}

TEST_F(Frame, LongBlocksEqualAllowedBlocks)
{
    const int n = 48000;
    for (bool playing : { true, false })
    {
        auto reference = music(n, 48000.0, 1.5f);
        auto sliced = reference;

        VantorAudioProcessor a, b;
        Transport head;
        head.playing = playing;
        a.setPlayHead(&head);
        b.setPlayHead(&head);
        for (auto* q : { &a, &b })
        {
            setParam(*q, "LIMITER_INPUT_GAIN", 6.0f);
            setParam(*q, "LOW_LEVEL_THRESHOLD", -20.0f);
            q->prepareToPlay(48000.0, 256);
        }

        processInBlocks(a, reference, 256);
        processInBlocks(b, sliced, 5000); // each call is longer than announced

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(sliced.getSample(ch, i), reference.getSample(ch, i)) << ch << ":" << i;
        EXPECT_EQ(a.crestFactorMeter.momentaryCrestDb.load(), b.crestFactorMeter.momentaryCrestDb.load());
    }
}

TEST_F(Frame, AbsurdAnnouncedBlockSizesAreSurvived)
{
    auto reference = music(100000, 48000.0, 1.5f);
    VantorAudioProcessor ordinary;
    ordinary.setPlayHead(&playHead);
    ordinary.prepareToPlay(48000.0, 512);
    processInBlocks(ordinary, reference, 100000);

    for (int announced : { std::numeric_limits<int>::max(), 1 << 24 })
    {
        VantorAudioProcessor q;
        q.setPlayHead(&playHead);
        ASSERT_NO_THROW(q.prepareToPlay(48000.0, announced)) << announced;
        EXPECT_LE(q.limiter.getMaxBlockSamples(), VantorAudioProcessor::maxPreparedBlockSize);
        auto audio = music(100000, 48000.0, 1.5f);
        processInBlocks(q, audio, 100000);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                ASSERT_EQ(audio.getSample(ch, i), reference.getSample(ch, i)) << announced << " " << ch << ":" << i;
    }
}

TEST_F(Frame, MonoProcessesChannelZeroOnly)
{
    p.prepareToPlay(44100.0, 512);
    auto mono = makeBuffer(1, 44100, [](int, int i) { return sine(1.5, 1000.0, 44100.0, i); });
    processInBlocks(p, mono, 512);
    float peak = 0;
    for (int i = 0; i < mono.getNumSamples(); ++i)
        peak = std::max(peak, std::abs(mono.getSample(0, i)));
    EXPECT_LE(peak, dbToGain(-1.0f));
    EXPECT_GT(p.limiter.getGainReductionDb(), 3.0f);
}

TEST_F(Frame, StoppedTransportKeepsMetersAndReleasesTheBoost)
{
    p.prepareToPlay(44100.0, 441);
    auto quiet = makeBuffer(2, 44100, [](int, int i) { return sine(0.001, 300.0, 44100.0, i); });
    processInBlocks(p, quiet, 441);
    ASSERT_GT(p.lowLevelStage.getCurrentGainDb(), 2.9f);
    const float momentary = p.crestFactorMeter.momentaryCrestDb.load();
    ASSERT_TRUE(CrestFactorMeter::hasValue(momentary));

    playHead.playing = false;
    const auto limiterPoints = p.limiter.history.writeCount.load();
    for (int k = 0; k < 100; ++k)
        processSilence(441);
    EXPECT_EQ(p.lowLevelStage.getCurrentGainDb(), 0.0f);
    EXPECT_EQ(p.crestFactorMeter.momentaryCrestDb.load(), momentary);
    EXPECT_GT(p.limiter.history.writeCount.load(), limiterPoints);
}

TEST_F(Frame, MalformedSamplesNeverPoisonTheEngine)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float bad : { nan, inf, -inf, 1.0e30f, -3.0e38f })
    {
        for (bool playing : { true, false })
        {
            VantorAudioProcessor q;
            Transport head;
            head.playing = playing;
            q.setPlayHead(&head);
            setParam(q, "LIMITER_MODE", 1.0f);
            q.prepareToPlay(48000.0, 480);
            auto before = music(48000, 48000.0);
            processInBlocks(q, before, 480);

            auto poisoned = music(480, 48000.0);
            poisoned.setSample(0, 100, bad);
            poisoned.setSample(1, 101, bad);
            q.processBlock(poisoned, midi);
            ASSERT_TRUE(allFinite(poisoned)) << bad;

            // Several seconds later ordinary audio is processed normally again:
            // the same as an instance that never saw the bad samples.
            VantorAudioProcessor clean;
            clean.setPlayHead(&head);
            setParam(clean, "LIMITER_MODE", 1.0f);
            clean.prepareToPlay(48000.0, 480);
            auto after = music(48000 * 8, 48000.0);
            auto expected = after;
            processInBlocks(q, after, 480);
            processInBlocks(clean, expected, 480);
            ASSERT_TRUE(allFinite(after));
            const float ceiling = dbToGain(-1.0f);
            for (int i = 0; i < after.getNumSamples(); ++i)
                ASSERT_LE(std::abs(after.getSample(0, i)), ceiling);
            for (int i = after.getNumSamples() - 1000; i < after.getNumSamples(); ++i)
                ASSERT_NEAR(after.getSample(0, i), expected.getSample(0, i), 1e-4f) << bad << " at " << i;
            if (playing)
            {
                EXPECT_TRUE(CrestFactorMeter::hasValue(q.crestFactorMeter.momentaryCrestDb.load()));
            }
        }
    }
}

TEST_F(Frame, NonFiniteParameterValuesLeaveTheirSettings)
{
    p.prepareToPlay(48000.0, 480);
    setParam(p, "LIMITER_CEILING", 0.0f); // where a NaN sends a choice anyway
    setParam(p, "LOW_LEVEL_GAIN_RANGE", 7.0f);
    setParam(p, "LIMITER_INPUT_GAIN", 6.0f);
    auto first = music(480, 48000.0);
    process(first);

    const auto settings = [this] {
        return std::vector<float> { p.lowLevelStage.getThresholdDb(),   p.lowLevelStage.getGainRangeDb(),
                                    p.lowLevelStage.getAttackSeconds(), p.lowLevelStage.getReleaseSeconds(),
                                    p.limiter.getInputGainDb(),         p.limiter.getReleaseSeconds() };
    };
    const auto before = settings();

    // What a host may send; the float parameters' ranges let it through.
    for (auto* param : p.getParameters())
        param->setValueNotifyingHost(std::numeric_limits<float>::quiet_NaN());
    ASSERT_TRUE(std::isnan(rawParam(p, "LOW_LEVEL_GAIN_RANGE")));

    auto loud = music(48000, 48000.0, 2.0f);
    processInBlocks(p, loud, 480);
    EXPECT_EQ(settings(), before);
    ASSERT_TRUE(allFinite(loud));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < loud.getNumSamples(); ++i)
            ASSERT_LE(std::abs(loud.getSample(ch, i)), dbToGain(-3.0f)) << ch << ":" << i;
}

TEST_F(Frame, ProcessingAllocatesNothing)
{
    p.prepareToPlay(48000.0, 512);
    auto audio = music(48000, 48000.0, 2.0f);
    juce::AudioBuffer<float> longBlock(2, 3000);
    longBlock.clear();
    juce::AudioBuffer<float> empty(2, 0);
    juce::AudioBuffer<float> mono(1, 512);
    mono.clear();

    ScopedAllocationCounter counter;
    {
        juce::AudioBuffer<float> first(audio.getArrayOfWritePointers(), 2, 0, 512);
        process(first); // first block after prepare: reports the latency
    }
    setParam(p, "LIMITER_LOOKAHEAD", 1.0f);
    {
        juce::AudioBuffer<float> next(audio.getArrayOfWritePointers(), 2, 512, 512);
        process(next); // lookahead change
    }
    setParam(p, "LIMITER_MODE", 1.0f);
    setParam(p, "LIMITER_LOOKAHEAD", 0.0f);
    process(longBlock);
    process(empty);
    process(mono);
    p.crestFactorMeter.resetIntegratedRequested = true;
    playHead.playing = false;
    process(longBlock);
    EXPECT_EQ(counter.count(), 0u);
}

// The stereo instance that LV2 hosts put on a mono track when they feed the
// track's signal to both inputs must give, on each channel, what a mono
// instance gives: the detectors are linked over the same signal.
TEST_F(Frame, MonoEqualsStereoFedTheSameSignalOnBothChannels)
{
    auto stereo = music(96000, 48000.0, 1.5f);
    stereo.copyFrom(1, 0, stereo, 0, 0, stereo.getNumSamples());
    juce::AudioBuffer<float> mono(1, stereo.getNumSamples());
    mono.copyFrom(0, 0, stereo, 0, 0, stereo.getNumSamples());

    VantorAudioProcessor m;
    ASSERT_TRUE(m.setBusesLayout({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } }));
    m.setPlayHead(&playHead);
    m.prepareToPlay(48000.0, 512);
    processInBlocks(m, mono, 512);
    p.prepareToPlay(48000.0, 512);
    processInBlocks(p, stereo, 512);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < mono.getNumSamples(); ++i)
            ASSERT_EQ(stereo.getSample(ch, i), mono.getSample(0, i)) << ch << ":" << i;
}
