// The true-peak meter against answers known exactly (sines whose crests fall
// between samples), against a long reconstruction computed here in double
// precision, against reading every interval with its own filter, and against
// libebur128; and the same answer for any blocks, either instruction set,
// mono and stereo.
#include "TruePeakMeter.h"
#include "../benchmarks/MusicSignal.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <vector>

using vantor::render::TruePeakMeter;

namespace
{
constexpr double pi = 3.14159265358979323846;

double decibels(double linear)
{
    return 20.0 * std::log10(linear);
}

using Channel = std::vector<float>;
using Signal = std::vector<Channel>;

double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; term > 1e-18 * sum; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// A sinc under a Kaiser window, reaching `reach` samples either side: its
// value t samples from the point reconstructed.
struct WindowedSinc
{
    int reach;
    double beta;

    double operator()(double t) const
    {
        if (t == 0.0)
            return 1.0;
        const double r = t / reach;
        if (std::abs(r) >= 1.0)
            return 0.0;
        return std::sin(pi * t) / (pi * t) * besselI0(beta * std::sqrt(1.0 - r * r)) / besselI0(beta);
    }
};

// The band-limited reconstruction of a channel (silence before and after it)
// by a windowed sinc, read at `points` points per sample, in double precision.
class Reconstruction
{
public:
    Reconstruction(WindowedSinc sinc, int pointsPerSample) : reach(sinc.reach), points(pointsPerSample)
    {
        taps.resize((size_t) (points * 2 * reach));
        for (int k = 0; k < points; ++k)
            for (int i = 0; i < 2 * reach; ++i)
                taps[(size_t) (k * 2 * reach + i)] = sinc((double) k / points + reach - 1 - i);
    }

    // At sample n plus k / points.
    double at(const Channel& x, long n, int k) const
    {
        const double* h = &taps[(size_t) (k * 2 * reach)];
        double sum = 0.0;
        for (int i = 0; i < 2 * reach; ++i)
        {
            const long j = n - reach + 1 + i;
            if (j >= 0 && j < (long) x.size())
                sum += x[(size_t) j] * h[i];
        }
        return sum;
    }

    // The largest absolute value: at each point above the one before and at
    // least the one after, the top of the parabola through the three. Points
    // are read only in intervals where the reconstruction at the quarters
    // (read with `quarters`) comes within 1.5 dB of its largest there: a
    // quarter of a sample from a crest, a reconstruction of content below
    // 0.55 of the rate has fallen by at most 0.85 dB.
    double peak(const Channel& x, const Reconstruction& quarters) const
    {
        const long first = -reach - 1, last = (long) x.size() + reach;
        std::vector<double> quarterPeak;
        for (long n = first; n <= last; ++n)
        {
            double v = 0.0;
            for (int q = 0; q < 4; ++q)
                v = std::max(v, std::abs(quarters.at(x, n, q * quarters.points / 4)));
            quarterPeak.push_back(v);
        }
        const double largest = *std::max_element(quarterPeak.begin(), quarterPeak.end());
        double top = 0.0;
        std::vector<double> v((size_t) points + 2);
        for (long n = first; n < last; ++n)
        {
            const size_t i = (size_t) (n - first);
            if (std::max(quarterPeak[i], quarterPeak[i + 1]) < largest * std::pow(10.0, -1.5 / 20.0))
                continue;
            v[0] = std::abs(at(x, n - 1, points - 1));
            for (int k = 0; k < points; ++k)
                v[(size_t) k + 1] = std::abs(at(x, n, k));
            v[(size_t) points + 1] = std::abs(at(x, n + 1, 0));
            for (size_t k = 1; k <= (size_t) points; ++k)
                if (v[k] > v[k - 1] && v[k] >= v[k + 1])
                    top = std::max(top, v[k] + (v[k - 1] - v[k + 1]) * (v[k - 1] - v[k + 1])
                                                    / (8.0 * (2.0 * v[k] - v[k - 1] - v[k + 1])));
        }
        return top;
    }

    double peak(const Signal& signal, const Reconstruction& quarters) const
    {
        double top = 0.0;
        for (const auto& channel : signal)
            top = std::max(top, peak(channel, quarters));
        return top;
    }

private:
    int reach, points;
    std::vector<double> taps;
};

// Exact to well under 1e-6 for content up to 0.48 of the rate.
const WindowedSinc longSinc { 256, 20.0 };
// The meter's own filter.
const WindowedSinc metersSinc { TruePeakMeter::numTaps / 2, 7.5 };

double longReconstructionPeak(const Signal& signal)
{
    static const Reconstruction quarters(longSinc, 4), fine(longSinc, 64);
    static std::map<const Signal*, double> known;
    const auto found = known.find(&signal);
    if (found != known.end())
        return found->second;
    return known[&signal] = fine.peak(signal, quarters);
}

// The meter's own reading of every interval, with nothing passed over.
double everyIntervalPeak(const Signal& signal)
{
    static const Reconstruction quarters(metersSinc, 4), fine(metersSinc, TruePeakMeter::pointsPerSample);
    return fine.peak(signal, quarters);
}

double meterPeak(const Signal& signal, int blockSize = 4096,
                 TruePeakMeter::Instructions instructions = TruePeakMeter::Instructions::widest)
{
    TruePeakMeter meter((int) signal.size(), instructions);
    const size_t length = signal[0].size();
    for (size_t start = 0; start < length; start += (size_t) blockSize)
    {
        const float* channels[2] = { signal[0].data() + start, signal.back().data() + start };
        meter.add(channels, (int) std::min((size_t) blockSize, length - start));
    }
    return meter.truePeak();
}

double libebur128Peak(const Signal& signal, double rate)
{
    const size_t length = signal[0].size(), channels = signal.size();
    std::vector<float> interleaved(length * channels);
    for (size_t i = 0; i < length; ++i)
        for (size_t ch = 0; ch < channels; ++ch)
            interleaved[i * channels + ch] = signal[ch][i];
    auto* state = ebur128_init((unsigned) channels, (unsigned long) rate, EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float(state, interleaved.data(), length);
    double top = 0.0;
    for (size_t ch = 0; ch < channels; ++ch)
    {
        double peak = 0.0;
        ebur128_true_peak(state, (unsigned) ch, &peak);
        top = std::max(top, peak);
    }
    ebur128_destroy(&state);
    return top;
}

// A sine of `cycles` cycles per sample (a fraction p / q), 0.1 s long with
// 10 ms raised-cosine fades, its crests at least a quarter of 1 / p samples
// from any sample: its true peak is its amplitude.
Channel fadedSine(double rate, double cycles, int numerator, double amplitude)
{
    const auto length = (size_t) (0.1 * rate);
    const double fade = 0.01 * rate, firstCrest = 0.25 / numerator;
    Channel x(length);
    for (size_t i = 0; i < length; ++i)
    {
        const double edge = std::min((double) i, (double) (length - 1 - i));
        const double gain = edge < fade ? 0.5 - 0.5 * std::cos(pi * edge / fade) : 1.0;
        x[i] = (float) (amplitude * gain * std::cos(2.0 * pi * cycles * ((double) i - firstCrest)));
    }
    return x;
}

// Removes everything above 0.44 of the rate (a 801-tap Kaiser-windowed sinc,
// 100 dB down from 0.444 on), the length kept.
Channel bandLimited(const Channel& x)
{
    constexpr int half = 400;
    std::vector<double> taps(2 * half + 1);
    for (int i = -half; i <= half; ++i)
    {
        const double r = (double) i / half;
        taps[(size_t) (i + half)] = 0.88 * (i == 0 ? 1.0 : std::sin(0.88 * pi * i) / (0.88 * pi * i))
                                    * besselI0(10.0 * std::sqrt(1.0 - r * r)) / besselI0(10.0);
    }
    Channel y(x.size());
    for (size_t n = 0; n < x.size(); ++n)
    {
        double sum = 0.0;
        for (int i = -half; i <= half; ++i)
        {
            const long j = (long) n - i;
            if (j >= 0 && j < (long) x.size())
                sum += x[(size_t) j] * taps[(size_t) (i + half)];
        }
        y[n] = (float) sum;
    }
    return y;
}

Channel scaled(Channel x, double gainDb)
{
    const auto gain = (float) std::pow(10.0, gainDb / 20.0);
    for (auto& v : x)
        v *= gain;
    return x;
}

Channel clipped(const Channel& x, double gainDb)
{
    Channel y = scaled(x, gainDb);
    for (auto& v : y)
        v = std::clamp(v, -1.0f, 1.0f);
    return y;
}

// Half a second of the benchmark's music-like material at 48 kHz, rising from
// its normal passage into its hot one. Its noise reaches the Nyquist rate.
Signal musicLike()
{
    static const MusicSignal music(48000.0, 3.5);
    const long start = 3 * 48000 - 12000, end = start + 24000;
    return { Channel(music.left.begin() + start, music.left.begin() + end),
             Channel(music.right.begin() + start, music.right.begin() + end) };
}

Signal map(const Signal& signal, Channel (*f)(const Channel&))
{
    Signal out;
    for (const auto& channel : signal)
        out.push_back(f(channel));
    return out;
}

Signal clippedBy(const Signal& signal, double gainDb)
{
    Signal out;
    for (const auto& channel : signal)
        out.push_back(clipped(channel, gainDb));
    return out;
}

struct Material
{
    const char* name;
    Signal signal;
};

// Music-like material and hard clipping, band-limited below 0.45 of the rate:
// clipping leaves thousands of crests within a fraction of a dB of the
// highest.
const std::vector<Material>& bandLimitedMaterial()
{
    static const std::vector<Material> material = [] {
        const Signal music = map(musicLike(), bandLimited);
        return std::vector<Material> { { "music", music },
                                       { "clipped 6 dB", map(clippedBy(music, 6.0), bandLimited) },
                                       { "clipped 12 dB", map(clippedBy(music, 12.0), bandLimited) } };
    }();
    return material;
}

// As it comes: the music's noise, and clipping, reach the Nyquist rate.
const std::vector<Material>& fullBandMaterial()
{
    static const std::vector<Material> material = [] {
        Channel sine(24000);
        for (size_t i = 0; i < sine.size(); ++i)
            sine[i] = (float) std::clamp(4.0 * std::sin(2.0 * pi * 997.0 * (double) i / 48000.0), -1.0, 1.0);
        // Cut off within the last crest, so that the ringing after the last
        // sample counts.
        Signal clippedEnding = clippedBy(musicLike(), 12.0);
        for (auto& channel : clippedEnding)
            channel.resize(23000);
        return std::vector<Material> { { "music", musicLike() },
                                       { "clipped 3 dB", clippedBy(musicLike(), 3.0) },
                                       { "clipped 24 dB", clippedBy(musicLike(), 24.0) },
                                       { "clipped sine, mono", { sine } },
                                       { "clipped, cut off", clippedEnding } };
    }();
    return material;
}
} // namespace

TEST(TruePeakMeter, SinesWithCrestsBetweenSamplesReadTheirAmplitude)
{
    struct Frequency
    {
        int numerator, denominator;
    };
    const Frequency frequencies[] = { { 1, 48 }, { 1, 10 }, { 1, 4 }, { 3, 8 }, { 2, 5 }, { 9, 20 } };
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto f : frequencies)
            for (double amplitude : { 0.02, 0.5, 1.0, 2.0 })
            {
                SCOPED_TRACE(testing::Message() << rate << " Hz, " << f.numerator << "/" << f.denominator
                                                << " of the rate, amplitude " << amplitude);
                const Channel sine = fadedSine(rate, (double) f.numerator / f.denominator, f.numerator, amplitude);
                const float samplePeak = std::abs(*std::max_element(sine.begin(), sine.end(), [](float a, float b) {
                    return std::abs(a) < std::abs(b);
                }));
                ASSERT_LT(samplePeak, 0.9999 * amplitude);
                EXPECT_NEAR(decibels(meterPeak({ sine })), decibels(amplitude), 0.005);
            }
}

TEST(TruePeakMeter, MatchesALongReconstructionOfBandLimitedMusicAndClipping)
{
    for (const auto& m : bandLimitedMaterial())
    {
        SCOPED_TRACE(m.name);
        EXPECT_NEAR(decibels(meterPeak(m.signal)), decibels(longReconstructionPeak(m.signal)), 0.05);
    }
}

// What is passed over could not have changed the answer, even where nearly
// every crest comes close to the highest.
TEST(TruePeakMeter, ReadsWhatReadingEveryIntervalWould)
{
    for (const auto* material : { &bandLimitedMaterial(), &fullBandMaterial() })
        for (const auto& m : *material)
        {
            SCOPED_TRACE(m.name);
            const double expected = everyIntervalPeak(m.signal);
            EXPECT_NEAR(meterPeak(m.signal) / expected, 1.0, 1e-6);
        }
}

// libebur128 reads low where crests fall between its four points per sample
// (-6.22 dBTP for a sine of 3/8 of the rate at -6.02), and a little high
// where its short filter's ripple lifts a crest.
TEST(TruePeakMeter, NeverReadsBelowLibebur128WhereItIsRight)
{
    struct Case
    {
        const char* name;
        const Signal signal;
        double rate, exactPeak;
    };
    std::vector<Case> cases;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (double cycles : { 0.1, 0.25, 0.375, 0.45 })
            cases.push_back({ "sine", { fadedSine(rate, cycles, cycles == 0.375 ? 3 : 1, 0.5) }, rate, 0.5 });
    for (const auto& m : bandLimitedMaterial())
        cases.push_back({ m.name, m.signal, 48000.0, longReconstructionPeak(m.signal) });

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.name << ", " << c.rate << " Hz");
        const double libebur128 = decibels(libebur128Peak(c.signal, c.rate));
        EXPECT_GE(decibels(meterPeak(c.signal)), std::min(libebur128, decibels(c.exactPeak)) - 0.05);
    }
}

TEST(TruePeakMeter, AnyBlocksAndEitherInstructionSetGiveTheSameAnswer)
{
    for (const auto* material : { &bandLimitedMaterial(), &fullBandMaterial() })
        for (const auto& m : *material)
        {
            SCOPED_TRACE(m.name);
            const double whole = meterPeak(m.signal, (int) m.signal[0].size());
            for (int blockSize : { 1, 3, 64, 4095, 4096, 4097, 10000 })
                for (auto instructions : { TruePeakMeter::Instructions::widest, TruePeakMeter::Instructions::baseline })
                    EXPECT_EQ(meterPeak(m.signal, blockSize, instructions), whole) << "blocks of " << blockSize;
        }
}

// A reading on the way is the peak of what came so far, with silence after
// it, and does not change what follows.
TEST(TruePeakMeter, ReadsWhatCameSoFarWhereverItIsAsked)
{
    const Signal& signal = fullBandMaterial()[2].signal;
    TruePeakMeter meter(2);
    for (size_t start = 0; start < signal[0].size(); start += 5000)
    {
        const int n = (int) std::min<size_t>(5000, signal[0].size() - start);
        const float* channels[] = { signal[0].data() + start, signal[1].data() + start };
        meter.add(channels, n);
        const Signal soFar = { Channel(signal[0].begin(), signal[0].begin() + (long) start + n),
                               Channel(signal[1].begin(), signal[1].begin() + (long) start + n) };
        EXPECT_EQ(meter.truePeak(), meterPeak(soFar)) << "after " << start + (size_t) n << " samples";
    }
    EXPECT_EQ(meter.truePeak(), meterPeak(signal));
}

TEST(TruePeakMeter, SilenceReadsZero)
{
    for (int channels : { 1, 2 })
        for (int length : { 0, 1, 47, 10000 })
        {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << length << " samples");
            TruePeakMeter meter(channels);
            const Channel silence((size_t) length, 0.0f);
            const float* pointers[] = { silence.data(), silence.data() };
            meter.add(pointers, length);
            EXPECT_EQ(meter.truePeak(), 0.0);
            EXPECT_EQ(meter.truePeakDb(), -HUGE_VAL);
        }
}

TEST(TruePeakMeter, StereoReadsTheLouderChannelAndMonoItsOwn)
{
    const Signal& music = bandLimitedMaterial()[2].signal;
    const Signal quieterLeft = { scaled(music[0], -3.0), music[1] };
    const double left = meterPeak({ quieterLeft[0] }), right = meterPeak({ quieterLeft[1] });
    EXPECT_LT(left, right);
    EXPECT_EQ(meterPeak(quieterLeft), right);
    EXPECT_EQ(meterPeak({ quieterLeft[1], quieterLeft[0] }), right);
    EXPECT_NEAR(decibels(meterPeak({ quieterLeft[0] })) - decibels(meterPeak({ music[0] })), -3.0, 1e-5);
    EXPECT_THROW(TruePeakMeter(0), std::invalid_argument);
    EXPECT_THROW(TruePeakMeter(3), std::invalid_argument);
}
