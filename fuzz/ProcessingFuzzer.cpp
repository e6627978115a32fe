// libFuzzer target: the processor driven the way a careless host might drive
// it. The input is a sequence of operations: prepare (any rate, 0, negative,
// NaN and infinities included; block sizes from negative to huge), process a
// block (any length, also longer than prepared; 0 to 8 channels; samples with
// NaN, infinities, subnormals and huge magnitudes), set a parameter to any
// normalised value, change the transport, raise reset requests, release,
// switch the bus layout. Checked after every block: no crash; every output
// sample finite; once prepared, channels 0 and 1 within the ceiling gain;
// further channels come out as they went in, sanitised; meter results finite.
// At the end processing must have recovered: a quiet signal comes out exactly
// as it went in, delayed by the reported latency.
#include "FuzzSupport.h"
#include "../tools/shared/Transport.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

const double rates[] = { 0.0,     -1.0,    std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity(),  -std::numeric_limits<double>::infinity(),
                         1.0e-300, 1.0,    100.0,   8000.0,  11025.0, 22050.0, 44100.0, 48000.0,
                         88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0, 705600.0, 768000.0 };
const int preparedBlocks[] = { std::numeric_limits<int>::min(), -1, 0, 1, 2, 3, 7, 32, 64, 441, 512, 1024,
                               4096, 65536, 1 << 20, std::numeric_limits<int>::max() };
const int blockLengths[] = { 0, 1, 2, 3, 31, 32, 33, 64, 255, 256, 257, 511, 512, 513,
                             1023, 1024, 1025, 4095, 4096, 4097, 16384, 65536 };
const float specials[] = { 0.0f, -0.0f, 1.0f, -1.0f, 0.5f, std::numeric_limits<float>::denorm_min(), 1.0e-40f,
                           -1.0e-38f, std::numeric_limits<float>::min(), 1.0e6f, -1.0e6f, 1.0000001e6f, 1.0e7f,
                           1.0e30f, std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), inf, -inf,
                           nan, -nan, std::numeric_limits<float>::signaling_NaN() };
const float normalisedValues[] = { 0.0f, 1.0f, 0.5f, 0.25f, 0.75f, 0.2499f, 0.2501f, -1.0f, 2.0f,
                                   nan, inf, -inf, 1.0e-40f, 0.999999f };

template <typename T, size_t N>
T pick(const T (&table)[N], std::uint8_t index)
{
    return table[index % N];
}

float sanitised(float x)
{
    if (std::isnan(x))
        return 0.0f;
    return std::clamp(x, -VantorAudioProcessor::maxInputMagnitude, VantorAudioProcessor::maxInputMagnitude);
}

void fill(juce::AudioBuffer<float>& buffer, ByteReader& in)
{
    const int n = buffer.getNumSamples();
    const std::uint8_t kind = in.byte() % 5;
    const float value = pick(specials, in.byte());
    const int every = 1 + in.byte();
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        float* x = buffer.getWritePointer(ch);
        for (int i = 0; i < n; ++i)
        {
            const float tone = 0.9f * std::sin(0.07f * (float) i + (float) ch);
            switch (kind)
            {
                case 0: x[i] = 0.0f; break;
                case 1: x[i] = value; break;
                case 2: x[i] = value * tone; break;
                case 3: x[i] = i % every == 0 ? value : tone; break;
                default: x[i] = in.atEnd() ? tone : in.f32(); break;
            }
        }
    }
}

class Session
{
public:
    explicit Session(ByteReader& r) : in(r) { p.setPlayHead(&transport); }

    void run()
    {
        for (int op = 0; op < 48 && ! in.atEnd(); ++op)
        {
            switch (in.byte() % 7)
            {
                case 0: prepare(); break;
                case 1: process(); break;
                case 2: setParameter(); break;
                case 3: setTransport(in.byte()); break;
                case 4: raiseResets(in.byte()); break;
                case 5: p.releaseResources(); break;
                default: switchLayout(in.byte()); break;
            }
        }
        checkMeters();
        checkRecovery();
    }

private:
    void prepare()
    {
        const std::uint8_t r = in.byte();
        const double rate = r < 200 ? pick(rates, r) : (double) (in.u32() % 200001u) + 0.5 * (r & 1);
        const std::uint8_t b = in.byte();
        const int block = b < 200 ? pick(preparedBlocks, b) : (int) (in.u32() % 70001u);
        p.prepareToPlay(rate, block);
        prepared = true;
    }

    void process()
    {
        const int channels = in.byte() % 9;
        const std::uint8_t b = in.byte();
        const int n = b < 200 ? pick(blockLengths, b) : (int) (in.u32() % 70001u);
        if (samplesProcessed + n > 150000)
            return;
        samplesProcessed += n;

        juce::AudioBuffer<float> buffer(channels, n);
        fill(buffer, in);
        const juce::AudioBuffer<float> input(buffer);
        juce::MidiBuffer midi;
        p.processBlock(buffer, midi);

        const float ceiling = std::pow(10.0f, p.limiter.getCeilingDb() * 0.05f);
        if (prepared)
            FUZZ_CHECK(std::find(Parameters::limiterCeiling.choiceValues.begin(),
                                 Parameters::limiterCeiling.choiceValues.end(), p.limiter.getCeilingDb())
                           != Parameters::limiterCeiling.choiceValues.end(),
                       "ceiling setting %g dB", (double) p.limiter.getCeilingDb());
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const float y = buffer.getSample(ch, i);
                FUZZ_CHECK(std::isfinite(y), "channel %d sample %d of %d is %g", ch, i, n, (double) y);
                if (ch >= 2)
                    FUZZ_CHECK(y == sanitised(input.getSample(ch, i)), "channel %d sample %d: %g became %g", ch, i,
                               (double) input.getSample(ch, i), (double) y);
                else if (prepared)
                    FUZZ_CHECK(std::abs(y) <= ceiling, "channel %d sample %d is %g, above the ceiling %g", ch, i,
                               (double) y, (double) ceiling);
            }
        FUZZ_CHECK(p.getLatencySamples() >= 0 && p.getLatencySamples() <= p.limiter.getMaxLookaheadSamples(),
                   "latency %d", p.getLatencySamples());
        checkMeters();
    }

    void setParameter()
    {
        const int index = in.byte() % 10;
        const std::uint8_t v = in.byte();
        const float value = v < 200 ? pick(normalisedValues, v) : in.f32();
        const auto params = p.getParameters();
        for (int i = 0; i < params.size(); ++i)
            if (index == 9 || index == i)
                params[i]->setValueNotifyingHost(value);
    }

    void setTransport(std::uint8_t mode)
    {
        p.setPlayHead(mode % 4 == 0 ? nullptr : &transport);
        transport.hasPosition = mode % 4 != 1;
        transport.playing = mode % 4 == 2;
    }

    void raiseResets(std::uint8_t which)
    {
        if (which & 1)
            p.crestFactorMeter.resetMomentaryRequested = true;
        if (which & 2)
            p.crestFactorMeter.resetIntegratedRequested = true;
    }

    void switchLayout(std::uint8_t which)
    {
        p.releaseResources();
        const auto set = which % 2 == 0 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(set);
        layout.outputBuses.add(set);
        FUZZ_CHECK(p.setBusesLayout(layout), "%s refused", set.getDescription().toRawUTF8());
    }

    void checkMeters()
    {
        FUZZ_CHECK(std::isfinite(p.crestFactorMeter.momentaryCrestDb.load()), "momentary crest factor");
        FUZZ_CHECK(std::isfinite(p.crestFactorMeter.integratedCrestDb.load()), "integrated crest factor");
        float points[HistoryTrack::numPoints];
        for (const auto* track : { &p.inputMeter.history, &p.lowLevelStage.history, &p.limiter.history })
        {
            track->snapshot(points);
            for (float point : points)
                FUZZ_CHECK(std::isfinite(point), "history point %g", (double) point);
        }
    }

    // Whatever happened before, once the host sends ordinary quiet audio with
    // the transport stopped, no input gain and the shortest releases, the
    // gain stages must return to exactly unity: the output is the input,
    // delayed by the reported latency. Long enough for the largest possible
    // gain reduction (input held at +120 dBFS plus 18 dB of input gain) to
    // release below anything a float can show.
    void checkRecovery()
    {
        if (! prepared)
            return;
        for (const char* id : { Parameters::limiterInputGain.id, Parameters::limiterRelease.id, Parameters::lowLevelRelease.id })
            p.parameters.getParameter(id)->setValueNotifyingHost(0.0f);
        setTransport(3);

        const int n = (int) std::ceil(0.25 * p.limiter.getSampleRate()) + 4096;
        juce::AudioBuffer<float> buffer(2, n);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample(ch, i, 0.25f * std::sin(0.05f * (float) i + (float) ch));
        const juce::AudioBuffer<float> input(buffer);

        juce::MidiBuffer midi;
        const int block = 512;
        for (int start = 0; start < n; start += block)
        {
            juce::AudioBuffer<float> slice(buffer.getArrayOfWritePointers(), 2, start, std::min(block, n - start));
            p.processBlock(slice, midi);
        }

        const int latency = p.getLatencySamples();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = n - 1024; i < n; ++i)
                FUZZ_CHECK(buffer.getSample(ch, i) == input.getSample(ch, i - latency),
                           "no recovery: channel %d sample %d is %g, not %g (latency %d, rate %g)", ch, i,
                           (double) buffer.getSample(ch, i), (double) input.getSample(ch, i - latency), latency,
                           p.limiter.getSampleRate());
    }

    ByteReader& in;
    VantorAudioProcessor p;
    Transport transport;
    bool prepared = false;
    int samplesProcessed = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    initialiseJuceOnce();
    ByteReader in { data, size };
    Session(in).run();
    return 0;
}
