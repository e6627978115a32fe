#include "DemoClip.h"

#include "AudioFiles.h"
#include "SafeFiles.h"

#include <cmath>

namespace vantor::render
{
namespace
{
constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;
constexpr double beat = 0.5; // 120 bpm

// Section starts in seconds: intro, loud, breakdown, drop, tail, end.
constexpr double sectionStarts[] = { 0.0, 2.0, 6.0, 8.5, 11.0, 12.0 };

// Level of a voice in each section, reached 30 ms after the section starts.
double sectionLevel(double t, const double (&levels)[5])
{
    int s = 0;
    while (s < 4 && t >= sectionStarts[s + 1])
        ++s;
    const double sinceStart = t - sectionStarts[s];
    const double previous = s > 0 ? levels[s - 1] : levels[0];
    return sinceStart < 0.03 ? previous + (levels[s] - previous) * sinceStart / 0.03 : levels[s];
}

double midiToHz(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// A minor, F, C, G: two seconds each.
constexpr int chords[4][3] = { { 57, 60, 64 }, { 53, 57, 60 }, { 60, 64, 67 }, { 55, 59, 62 } };
constexpr int breakdownMelody[] = { 81, 84, 88, 86, 84, 81, 79, 76 };

double decay(double t, double timeConstant)
{
    return t >= 0.0 ? std::exp(-t / timeConstant) : 0.0;
}

// Short linear fade at both ends of a note, so pitch changes do not click.
double noteEnvelope(double local, double length, double fade)
{
    return std::min({ 1.0, local / fade, (length - local) / fade });
}
} // namespace

juce::AudioBuffer<float> makeDemoClip()
{
    const int numSamples = (int) (sectionStarts[5] * demoSampleRate);
    std::vector<double> left((size_t) numSamples), right((size_t) numSamples);

    const double padLevels[5] = { 0.03, 0.22, 0.0009, 0.26, 0.05 };
    const double bandLevels[5] = { 0.0, 1.0, 0.0, 1.15, 0.0 };
    const double pluckLevels[5] = { 0.0, 0.0, 0.0012, 0.0, 0.0 };

    juce::Random snareNoise(1), hatNoise(2);
    double previousHat = 0.0;

    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / demoSampleRate;
        const int bar = (int) (t / (4 * beat));
        const auto& chord = chords[bar % 4];

        double padGain = sectionLevel(t, padLevels);
        if (t >= sectionStarts[4])
            padGain *= std::exp(-(t - sectionStarts[4]) * 4.0);
        const double band = sectionLevel(t, bandLevels);
        const double pluckGain = sectionLevel(t, pluckLevels);

        // Pad: saw-like tones, detuned between the channels for width.
        const double chordLocal = std::fmod(t, 4 * beat);
        const double padEnvelope = padGain * noteEnvelope(chordLocal, 4 * beat, 0.08);
        double padLeft = 0.0, padRight = 0.0;
        for (int note : chord)
        {
            const double f = midiToHz(note);
            for (int h = 1; h <= 6; ++h)
            {
                padLeft += std::sin(twoPi * f * h * 0.9985 * t) / h;
                padRight += std::sin(twoPi * f * h * 1.0015 * t) / h;
            }
        }
        left[(size_t) i] += padEnvelope * padLeft * 0.3;
        right[(size_t) i] += padEnvelope * padRight * 0.3;

        double mid = 0.0, side = 0.0;
        if (band > 0.0)
        {
            // Bass on eighth notes, the chord's root two octaves down.
            const double eighthLocal = std::fmod(t, beat / 2);
            const double fb = midiToHz(chord[0] - 24);
            const double phase = twoPi * fb * t;
            mid += 0.35 * noteEnvelope(eighthLocal, beat / 2, 0.003) * decay(eighthLocal, 0.18)
                   * (std::sin(phase) + std::sin(3 * phase) / 3 + std::sin(5 * phase) / 5);

            // Kick on every beat: a falling sine.
            const double beatLocal = std::fmod(t, beat);
            const double kickPhase = twoPi * (45.0 * beatLocal + 75.0 * 0.03 * (1.0 - std::exp(-beatLocal / 0.03)));
            mid += 0.9 * decay(beatLocal, 0.22) * std::sin(kickPhase);

            // Snare on beats two and four, a little to the left.
            const int beatInBar = (int) (t / beat) % 4;
            const double noise = snareNoise.nextDouble() * 2.0 - 1.0;
            if (beatInBar == 1 || beatInBar == 3)
            {
                const double snare = 0.35 * noise * decay(beatLocal, 0.07)
                                     + 0.25 * std::sin(twoPi * 190.0 * beatLocal) * decay(beatLocal, 0.05);
                mid += snare;
                side += 0.15 * snare;
            }

            // Hi-hat on eighth notes, differentiated noise, to the right.
            const double hatSource = hatNoise.nextDouble() * 2.0 - 1.0;
            const double hat = 0.12 * (hatSource - previousHat) * decay(eighthLocal, 0.02);
            previousHat = hatSource;
            mid += hat;
            side -= 0.4 * hat;
            mid *= band;
            side *= band;
        }

        // Breakdown melody: soft sine plucks on eighth notes.
        if (pluckGain > 0.0)
        {
            const double local = std::fmod(t, beat / 2);
            const int step = (int) (t / (beat / 2)) % 8;
            const double pluck = pluckGain * noteEnvelope(local, beat / 2, 0.003) * decay(local, 0.15)
                                 * std::sin(twoPi * midiToHz(breakdownMelody[step]) * t);
            mid += pluck;
            side += (step % 2 == 0 ? 0.3 : -0.3) * pluck;
        }

        left[(size_t) i] += mid + side;
        right[(size_t) i] += mid - side;
    }

    // Hot mastering: clip the peaks flat, then bring the sample peak to
    // -0.1 dBFS. The flattened tops reconstruct above the samples.
    const double clipLevel = 0.7;
    const double gain = std::pow(10.0, -0.1 / 20.0) / clipLevel;
    juce::AudioBuffer<float> clip(2, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        clip.setSample(0, i, (float) (gain * juce::jlimit(-clipLevel, clipLevel, left[(size_t) i])));
        clip.setSample(1, i, (float) (gain * juce::jlimit(-clipLevel, clipLevel, right[(size_t) i])));
    }
    return clip;
}

bool writeDemoClip(const juce::File& file, juce::String& error)
{
    auto clip = makeDemoClip();
    OutputFormat format;
    if (! chooseOutputFormat(file, { 24, 24, false }, demoSampleRate, 2, std::nullopt, std::nullopt, format, error))
        return false;
    OutputFile output(file);
    if (! output.open(error))
        return false;
    auto writer = createWriter(format, output.createStream(), demoSampleRate, 2, {}, {}, error);
    if (writer == nullptr)
        return false;

    SampleWriter samples(*writer, true);
    const bool written = samples.write(clip, 0, clip.getNumSamples());
    writer.reset();
    if (! written)
    {
        error = output.writeError();
        return false;
    }
    return output.commit(error);
}
} // namespace vantor::render
