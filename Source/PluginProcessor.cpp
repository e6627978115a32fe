#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "StateXml.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
float gainFromDb(float db) noexcept
{
    return db > -100.0f ? powerOfTen(db * 0.05f) : 0.0f;
}

float levelDb(float magnitude, float floorDb) noexcept
{
    return magnitude > 0.0f ? std::max(20.0f * std::log10(magnitude), floorDb) : floorDb;
}

// Bends magnitudes above the knee along a tanh curve that approaches the
// knee plus the soft range.
float softClip(float y, float knee, float softRange) noexcept
{
    const float m = std::abs(y);
    return m > knee ? std::copysign(knee + softRange * std::tanh((m - knee) / softRange), y) : y;
}

// Whether a parameter value from a state block may be handed to the store.
// "nan" and "inf" parse as numbers and would pass the range clamp unharmed,
// and JUCE's number reader overflows an int on an exponent of ten or more
// significant digits; such a value leaves its parameter as it is.
bool isUsableValue(const juce::String& text)
{
    const int exponent = text.indexOfAnyOf("eE");
    if (exponent >= 0
        && text.substring(exponent + 1).trimCharactersAtStart("+-0").initialSectionContainingOnly("0123456789").length()
               > 9)
        return false;
    return std::isfinite(text.getDoubleValue());
}

// NaN becomes silence and anything beyond +/-maxMagnitude (infinities
// included) is held there; every other value passes unchanged.
void sanitise(float* samples, int numSamples, float maxMagnitude) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        // Branch-free so that the loop vectorises: clamping passes NaN
        // through, and only NaN is unequal to itself.
        const float x = samples[i];
        const float held = std::min(std::max(x, -maxMagnitude), maxMagnitude);
        samples[i] = x == x ? held : 0.0f;
    }
}
} // namespace

//==============================================================================
void PointClock::prepare(double rate) noexcept
{
    samplesPerPoint = rate / HistoryTrack::pointsPerSecond;
    samplesCounted = 0;
    pointsCompleted = 0;
    nextPointEnd = endOfPoint(1);
}

void PointClock::completePoint() noexcept
{
    pointsCompleted += 1;
    nextPointEnd = endOfPoint(pointsCompleted + 1);
}

std::uint64_t PointClock::endOfPoint(std::uint64_t point) const noexcept
{
    // The first sample count at or past point x samplesPerPoint. The product
    // is rounded; only where it rounds onto a whole number can the exact
    // value lie on the other side of it, and the product's exact error says
    // which.
    const auto k = (double) point;
    const double product = k * samplesPerPoint;
    double end = std::ceil(product);
    if (end == product && std::fma(k, samplesPerPoint, -product) > 0.0)
        end += 1.0;
    // One sample completes at most one point, however short the period.
    return std::max(samplesCounted + 1, (std::uint64_t) end);
}

//==============================================================================
void InputMeter::prepare(double rate) noexcept
{
    clock.prepare(rate);
    runningPeak = 0.0f;
    history.clear();
}

void InputMeter::process(const float* ch0, const float* ch1, int numSamples) noexcept
{
    auto mid = [&](int i) { return ch1 != nullptr ? 0.5f * (ch0[i] + ch1[i]) : ch0[i]; };

    // Up to the sample that completes a point, the peak is a plain maximum
    // over a run, which vectorises.
    for (int i = 0; i < numSamples;)
    {
        const int run = std::min(numSamples - i, clock.samplesToNextPoint());
        runningPeak = largestMagnitude(run, runningPeak, [&](int j) { return mid(i + j); });
        i += run;
        if (clock.advance(run))
        {
            history.write(runningPeak);
            runningPeak = 0.0f;
        }
    }
}

//==============================================================================
namespace
{
float rampLength(float seconds, double rate) noexcept
{
    return std::max(seconds * (float) rate, 1.0f);
}
} // namespace

LowLevelStage::LowLevelStage() noexcept
{
    prepare(sampleRate);
    updateLevelBounds();
}

void LowLevelStage::setThresholdDb(float db) noexcept
{
    if (! std::isfinite(db) || db == thresholdDb)
        return;
    thresholdDb = db;
    updateLevelBounds();
}

void LowLevelStage::setGainRangeDb(float db) noexcept
{
    const float range = std::max(db, 0.001f);
    if (! std::isfinite(db) || range == gainRangeDb)
        return;
    gainRangeDb = range;
    updateLevelBounds();
}

void LowLevelStage::setAttackSeconds(float seconds) noexcept
{
    const float attack = std::max(seconds, 0.001f);
    if (! std::isfinite(seconds) || attack == attackSeconds)
        return;
    attackSeconds = attack;
    riseLength = rampLength(attackSeconds, sampleRate);
}

void LowLevelStage::setReleaseMs(float ms) noexcept
{
    const float release = std::max(ms * 0.001f, 0.001f);
    if (! std::isfinite(ms) || release == releaseSeconds)
        return;
    releaseSeconds = release;
    fallLength = rampLength(releaseSeconds, sampleRate);
}

// Mean squares whose level is at least 8.7e-5 dB above the threshold (target
// 0) or below the threshold less the gain range (target: the range) need no
// logarithm; the margins dwarf its rounding. Only levels between the two are
// evaluated exactly.
void LowLevelStage::updateLevelBounds() noexcept
{
    surelyAbove = std::pow(10.0f, thresholdDb * 0.1f) * (1.0f + 2.0e-5f);
    surelyBelow = thresholdDb - gainRangeDb > -60.0f
                      ? std::pow(10.0f, (thresholdDb - gainRangeDb) * 0.1f) * (1.0f - 2.0e-5f)
                      : -1.0f;
}

void LowLevelStage::prepare(double rate) noexcept
{
    sampleRate = rate;
    detectorCoefficient = (float) (1.0 - std::exp(-1.0 / (sampleRate * rmsWindowSeconds)));
    riseLength = rampLength(attackSeconds, sampleRate);
    fallLength = rampLength(releaseSeconds, sampleRate);
    historyPoints.prepare(rate);
    meanSquare = 0.0f;
    currentGainDb = 0.0f;
    rampStartDb = 0.0f;
    rampPosition = 0.0f;
    rampRising = false;
    rampActive = false;
    history.clear();
}

void LowLevelStage::process(float* left, float* right, int numSamples, bool isPlaying) noexcept
{
    // The loop state lives in locals: stores to the audio could otherwise
    // alias the members and force a reload on every sample.
    const float c = detectorCoefficient, rise = riseLength, fall = fallLength;
    const float above = surelyAbove, below = surelyBelow;
    float detector = meanSquare, boostDb = currentGainDb, startDb = rampStartDb, position = rampPosition;
    bool segmentRising = rampRising, segmentActive = rampActive;
    PeriodMean points = historyPoints;

    // The boost follows the level serially; its gains and the audio are then
    // done a chunk at a time, in loops that vectorise.
    constexpr int chunk = 256;
    float gains[chunk];
    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min(chunk, numSamples - start);
        float* const l = left + start;
        float* const r = right != nullptr ? right + start : nullptr;

        for (int i = 0; i < n; ++i)
        {
            float target = 0.0f;
            if (isPlaying)
            {
                const float x = r != nullptr ? (l[i] + r[i]) * 0.5f : l[i];
                detector = detector + (x * x - detector) * c;
                if (detector <= below)
                {
                    target = gainRangeDb;
                }
                else if (detector < above)
                {
                    const float level = detector > 0.0f ? std::max(20.0f * std::log10(std::sqrt(detector)), -60.0f)
                                                        : -60.0f;
                    if (thresholdDb > level)
                        target = std::min(thresholdDb - level, gainRangeDb);
                }
            }

            // A boost that sits on its target runs no segment; otherwise an
            // idle segment would later resume from its old progress and jump.
            if (target == boostDb)
            {
                segmentActive = false;
            }
            else
            {
                const bool rising = target > boostDb;
                if (segmentActive && segmentRising == rising && position < (segmentRising ? rise : fall))
                {
                    position += 1.0f;
                }
                else
                {
                    startDb = boostDb;
                    segmentRising = rising;
                    segmentActive = true;
                    position = 1.0f;
                }

                const float t = position / (rising ? rise : fall);
                const float remaining = 1.0f - std::min(t, 1.0f);
                const float e = t < 0.0f ? 0.0f : 1.0f - remaining * remaining;
                // A finished segment lands on its target exactly.
                boostDb = e == 1.0f ? target : startDb + (target - startDb) * e;
            }

            gains[i] = boostDb;
            points.add(boostDb, history);
        }

        // Most of the time the boost stands still (at 0 dB, or settled on
        // its range): one gain then serves the whole chunk. A boost is never
        // negative, so the -100 dB floor of gainFromDb does not apply.
        if (std::all_of(gains, gains + n, [&](float db) { return db == gains[0]; }))
        {
            const float gain = powerOfTen(gains[0] * 0.05f);
            if (gain != 1.0f)
            {
                for (int i = 0; i < n; ++i)
                    l[i] *= gain;
                if (r != nullptr)
                    for (int i = 0; i < n; ++i)
                        r[i] *= gain;
            }
            continue;
        }

        for (int i = 0; i < n; ++i)
            gains[i] = powerOfTen(gains[i] * 0.05f);
        for (int i = 0; i < n; ++i)
            l[i] *= gains[i];
        if (r != nullptr)
            for (int i = 0; i < n; ++i)
                r[i] *= gains[i];
    }

    meanSquare = detector;
    currentGainDb = boostDb;
    rampStartDb = startDb;
    rampPosition = position;
    rampRising = segmentRising;
    rampActive = segmentActive;
    historyPoints = points;
}

//==============================================================================
void Limiter::WindowMaximum::prepare(int longestWindow)
{
    segment.assign((size_t) longestWindow, 0.0f);
    previousSegment.assign((size_t) longestWindow, 0.0f);
    previousSuffix.assign((size_t) longestWindow + 1, 0.0f);
    recentPeaks.assign((size_t) longestWindow, 0.0f);
    reset();
}

void Limiter::WindowMaximum::reset() noexcept
{
    segmentLength = 1;
    segmentPosition = 0;
    segmentPrefix = 0.0f;
    std::fill(segment.begin(), segment.end(), 0.0f);
    std::fill(previousSegment.begin(), previousSegment.end(), 0.0f);
    std::fill(previousSuffix.begin(), previousSuffix.end(), 0.0f);
}

void Limiter::WindowMaximum::push(const float* peaks, int numPeaks, float* maxima) noexcept
{
    for (int i = 0; i < numPeaks;)
    {
        const int run = std::min(numPeaks - i, segmentLength - segmentPosition);
        float* const values = segment.data() + segmentPosition;
        const float* const suffix = previousSuffix.data() + segmentPosition + 1;
        float prefix = segmentPrefix; // magnitudes: 0 leaves every maximum as it is
        for (int k = 0; k < run; ++k)
        {
            values[k] = peaks[i + k];
            prefix = std::max(prefix, peaks[i + k]);
            maxima[i + k] = std::max(suffix[k], prefix);
        }
        segmentPrefix = prefix;
        segmentPosition += run;
        i += run;
        if (segmentPosition == segmentLength)
            completeSegment();
    }
}

void Limiter::WindowMaximum::completeSegment() noexcept
{
    float suffix = 0.0f;
    previousSuffix[(size_t) segmentLength] = 0.0f;
    for (int k = segmentLength - 1; k >= 0; --k)
    {
        suffix = std::max(suffix, segment[(size_t) k]);
        previousSuffix[(size_t) k] = suffix;
    }
    std::swap(segment, previousSegment);
    segmentPosition = 0;
    segmentPrefix = 0.0f;
}

// A sample that has left the window stays out when the window grows again
// (the lookahead switched on): of the past, a window of the new length holds
// what the last window held, up to its own length less the new sample.
void Limiter::WindowMaximum::setLength(int length) noexcept
{
    const int kept = std::min(segmentLength, length - 1);
    for (int k = 0; k < kept; ++k)
    {
        const int back = segmentPosition - kept + k; // negative: in the previous segment
        recentPeaks[(size_t) k] = back >= 0 ? segment[(size_t) back] : previousSegment[(size_t) (segmentLength + back)];
    }

    segmentLength = length;
    segmentPosition = 0;
    segmentPrefix = 0.0f;
    std::fill(previousSuffix.begin(), previousSuffix.begin() + length + 1, 0.0f);
    std::fill(previousSegment.begin(), previousSegment.begin() + length, 0.0f);
    push(recentPeaks.data(), kept, recentPeaks.data()); // their maxima are of no use
}

//==============================================================================
void Limiter::DelayRing::prepare(int maxBlock, int maxDelay)
{
    ring.assign((size_t) (maxBlock + maxDelay + 1), 0.0f);
    writeIndex = 0;
}

void Limiter::DelayRing::reset() noexcept
{
    std::fill(ring.begin(), ring.end(), 0.0f);
    writeIndex = 0;
}

// The ring is longer than a block plus the longest delay, so writing a block
// overwrites none of the samples its delayed copy still needs, and the write
// position wraps at most once (no division needed).
void Limiter::DelayRing::write(const float* samples, int numSamples) noexcept
{
    const int size = (int) ring.size();
    const int firstWrite = std::min(numSamples, size - writeIndex);
    std::copy(samples, samples + firstWrite, ring.data() + writeIndex);
    std::copy(samples + firstWrite, samples + numSamples, ring.data());
    writeIndex += numSamples;
    if (writeIndex >= size)
        writeIndex -= size;
}

std::array<Limiter::DelayRing::Run, 2> Limiter::DelayRing::delayed(int numSamples, int delay) const noexcept
{
    const int size = (int) ring.size();
    int read = writeIndex - numSamples - delay;
    if (read < 0)
        read += size;
    const int firstRead = std::min(numSamples, size - read);
    return { { { ring.data() + read, firstRead }, { ring.data(), numSamples - firstRead } } };
}

//==============================================================================
namespace
{
// The share of the distance to its target the envelope moves by per sample.
float envelopeStep(double rate, float seconds) noexcept
{
    return 1.0f - std::exp(-1.0f / ((float) rate * seconds));
}

// Any true peak up to surelyUnder is at least 8.7e-5 dB under the ceiling,
// far beyond the logarithm's rounding: its target reduction is exactly 0.
Limiter::CeilingLevels ceilingLevelsOf(float ceilingDb) noexcept
{
    const float gain = std::pow(10.0f, ceilingDb * 0.05f);
    const float knee = gainFromDb(ceilingDb - Limiter::softClipKneeDb);
    return { gain, gain * (1.0f - 1.0e-5f), knee, std::max(gain - knee, 0.000001f) };
}
} // namespace

Limiter::Limiter()
    : inputGain(gainFromDb(inputGainDb)),
      ceiling(ceilingLevelsOf(ceilingDb)),
      attackStep(envelopeStep(sampleRate, attackSeconds)),
      releaseStep(envelopeStep(sampleRate, releaseSeconds))
{
}

void Limiter::setInputGainDb(float db) noexcept
{
    if (! std::isfinite(db) || db == inputGainDb)
        return;
    inputGainDb = db;
    inputGain = gainFromDb(inputGainDb);
}

void Limiter::setCeilingChoice(float index) noexcept
{
    if (! std::isfinite(index))
        return;
    const float db = ceilingValuesDb[(size_t) std::clamp((int) index, 0, Parameters::limiterCeiling.numChoices - 1)];
    if (db == ceilingDb)
        return;
    ceilingDb = db;
    ceiling = ceilingLevelsOf(ceilingDb);
}

void Limiter::setReleaseMs(float ms) noexcept
{
    const float release = std::max(ms * 0.001f, 0.001f);
    if (! std::isfinite(ms) || release == releaseSeconds)
        return;
    releaseSeconds = release;
    releaseStep = envelopeStep(sampleRate, releaseSeconds);
}

void Limiter::setModeChoice(float index) noexcept
{
    if (std::isfinite(index))
        truePeakMode = (int) index == 0;
}

void Limiter::setLookaheadChoice(float index) noexcept
{
    setLookahead(std::isfinite(index) ? (int) index == 0 : lookaheadOn);
}

// The lookahead in samples follows the rate of the last prepare, so the
// first setting after a prepare works it out whatever the value.
void Limiter::setLookahead(bool on) noexcept
{
    if (on == lookaheadOn && lookaheadAtPreparedRate)
        return;
    lookaheadOn = on;
    lookaheadSamples = on ? std::clamp((int) std::round((float) sampleRate * (float) lookaheadSeconds), 0, maxLookaheadSamples) : 0;
    lookaheadAtPreparedRate = true;
}

void Limiter::prepare(double rate, int maxBlock)
{
    sampleRate = rate;
    attackStep = envelopeStep(sampleRate, attackSeconds);
    releaseStep = envelopeStep(sampleRate, releaseSeconds);
    lookaheadAtPreparedRate = false;

    maxLookaheadSamples = std::max(1, (int) std::ceil(lookaheadSeconds * rate));
    maxBlockSamples = maxBlock;

    truePeaks.assign((size_t) maxBlock, 0.0f);
    windowPeaks.assign((size_t) maxBlock, 0.0f);
    envelope.assign((size_t) maxBlock, 0.0f);
    envelopeGains.assign((size_t) maxBlock, 0.0f);
    windowMaximum.prepare(maxLookaheadSamples + 1);
    delayLeft.prepare(maxBlock, maxLookaheadSamples);
    delayRight.prepare(maxBlock, maxLookaheadSamples);
    upsampler.prepare(maxBlock);

    reset();
}

void Limiter::reset() noexcept
{
    windowMaximum.reset();
    delayLeft.reset();
    delayRight.reset();
    upsampler.reset();
    gainReductionDb = 0.0f;
    historyPoints.prepare(sampleRate);
    history.clear();
}

namespace
{
void applyGain(float* samples, int numSamples, float gain) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] *= gain;
}

// Target reductions in dB: the logarithm is only taken where the reduction
// can be other than 0, and once for each run of equal window peaks.
void computeTargets(const float* peaks, float* reductionDb, int numSamples, float ceilingDb,
                    float surelyUnderCeiling) noexcept
{
    float lastPeak = 0.0f, lastTarget = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        const float peak = peaks[i];
        if (peak != lastPeak)
        {
            lastPeak = peak;
            lastTarget = 0.0f;
            if (peak > surelyUnderCeiling)
            {
                const float peakDb = levelDb(peak, -100.0f);
                lastTarget = peakDb > ceilingDb ? peakDb - ceilingDb : 0.0f;
            }
        }
        reductionDb[i] = lastTarget;
    }
}

// One gain for the whole block while the envelope stands still (at rest
// above all), otherwise two loops that vectorise (together they would not).
void computeGains(const float* reductionDb, float* gains, int numSamples) noexcept
{
    if (std::all_of(reductionDb, reductionDb + numSamples, [&](float db) { return db == reductionDb[0]; }))
    {
        std::fill(gains, gains + numSamples, gainFromDb(-reductionDb[0]));
        return;
    }
    for (int i = 0; i < numSamples; ++i)
        gains[i] = powerOfTen(reductionDb[i] * -0.05f);
    for (int i = 0; i < numSamples; ++i)
        gains[i] = reductionDb[i] < 100.0f ? gains[i] : 0.0f;
}

// The delayed audio times its gain, then the ceiling: a hard clamp, or the
// soft knee and then the clamp. Reads the delayed audio from the ring and
// writes the block.
void applyOutputStage(const std::array<Limiter::DelayRing::Run, 2>& delayed, float* samples, const float* gains,
                      bool truePeakMode, Limiter::CeilingLevels ceiling) noexcept
{
    const float ceilingGain = ceiling.gain, knee = ceiling.knee, softRange = ceiling.softRange;
    for (const auto& run : delayed)
    {
        const float* in = run.samples;
        if (truePeakMode)
            for (int i = 0; i < run.length; ++i)
                samples[i] = std::clamp(in[i] * gains[i], -ceilingGain, ceilingGain);
        else
            for (int i = 0; i < run.length; ++i)
                samples[i] = std::clamp(softClip(in[i] * gains[i], knee, softRange), -ceilingGain, ceilingGain);
        samples += run.length;
        gains += run.length;
    }
}
} // namespace

// truePeaks[i] = the largest magnitude of sample i's four up-sampled values
// over both channels.
void Limiter::detectTruePeaks(float* left, float* right, int numSamples) noexcept
{
    // A mono buffer feeds channel 0 to both of the up-sampler's inputs.
    upsampler.process(left, right != nullptr ? right : left, numSamples);
    // Only the magnitudes are needed, and the up-sampler's output buffer is
    // rewritten on every call: fold the two channels into the first in place.
    float* const u0 = upsampler.output(0);
    const float* const u1 = upsampler.output(1);
    for (int k = 0; k < 4 * numSamples; ++k)
        u0[k] = std::max(std::abs(u0[k]), std::abs(u1[k]));
    float* const peaks = truePeaks.data();
    for (int i = 0; i < numSamples; ++i)
        peaks[i] = std::max(std::max(u0[4 * i], u0[4 * i + 1]), std::max(u0[4 * i + 2], u0[4 * i + 3]));
}

// The envelope, the only serial part: attack towards a higher target,
// release otherwise (at rest, 0 dB with target 0, that adds exactly 0).
// Where the target is 0 the envelope (never negative) can only release, and
// the shorter loop computes the same values. Turns the targets into the
// envelope in place.
void Limiter::followEnvelope(float* reductionDb, int numSamples) noexcept
{
    // Locals: the stores to the envelope could otherwise alias the members.
    const float attack = attackStep, release = releaseStep;
    float envelopeDb = gainReductionDb;
    PeriodMean points = historyPoints;
    for (int i = 0; i < numSamples;)
    {
        for (; i < numSamples && reductionDb[i] == 0.0f; ++i)
        {
            envelopeDb = envelopeDb + release * (0.0f - envelopeDb);
            reductionDb[i] = envelopeDb;
            points.add(envelopeDb, history);
        }
        for (; i < numSamples && reductionDb[i] != 0.0f; ++i)
        {
            const float target = reductionDb[i];
            const float step = select(target > envelopeDb, attack, release);
            envelopeDb = envelopeDb + step * (target - envelopeDb);
            reductionDb[i] = envelopeDb;
            points.add(envelopeDb, history);
        }
    }
    gainReductionDb = envelopeDb;
    historyPoints = points;
}

void Limiter::process(float* left, float* right, int numSamples) noexcept
{
    applyGain(left, numSamples, inputGain);
    if (right != nullptr)
        applyGain(right, numSamples, inputGain);

    detectTruePeaks(left, right, numSamples);

    const int windowLength = std::clamp(lookaheadSamples + 1, 1, maxLookaheadSamples + 1);
    if (windowLength != windowMaximum.getLength())
        windowMaximum.setLength(windowLength);
    windowMaximum.push(truePeaks.data(), numSamples, windowPeaks.data());

    computeTargets(windowPeaks.data(), envelope.data(), numSamples, ceilingDb, ceiling.surelyUnder);
    followEnvelope(envelope.data(), numSamples);
    computeGains(envelope.data(), envelopeGains.data(), numSamples);

    const int delay = windowLength - 1;
    delayLeft.write(left, numSamples);
    applyOutputStage(delayLeft.delayed(numSamples, delay), left, envelopeGains.data(), truePeakMode, ceiling);
    if (right != nullptr)
    {
        delayRight.write(right, numSamples);
        applyOutputStage(delayRight.delayed(numSamples, delay), right, envelopeGains.data(), truePeakMode, ceiling);
    }
}

//==============================================================================
void CrestFactorMeter::prepare(double hostSampleRate)
{
    calc.prepare(hostSampleRate);
    wasPlaying = false;
    momentaryCrestDb.store(noValue);
    clearIntegrated();
}

void CrestFactorMeter::clearIntegrated() noexcept
{
    integratedPeak = 0.0f;
    integratedSumSquares = 0.0;
    integratedCount = 0;
    integratedCrestDb.store(noValue);
}

void CrestFactorMeter::update(const juce::AudioBuffer<float>& buffer, bool isPlaying) noexcept
{
    update(buffer, 0, buffer.getNumSamples(), isPlaying);
}

void CrestFactorMeter::update(const juce::AudioBuffer<float>& buffer, int startSample, int numSamples,
                              bool isPlaying) noexcept
{
    // A plain load first: an exchange is a locked instruction, paid on every
    // block, and requests are rare.
    if (resetMomentaryRequested.load(std::memory_order_relaxed) && resetMomentaryRequested.exchange(false))
    {
        calc.reset();
        momentaryCrestDb.store(noValue);
    }
    if (resetIntegratedRequested.load(std::memory_order_relaxed) && resetIntegratedRequested.exchange(false))
        clearIntegrated();

    if (! isPlaying)
    {
        wasPlaying = false;
        return;
    }
    if (! wasPlaying)
        clearIntegrated();
    wasPlaying = true;

    const int numChannels = buffer.getNumChannels();
    if (numChannels < 1 || numSamples < 1)
        return;

    // Block by block through a stack buffer of sample magnitudes; the gated
    // sum has four independent partial sums.
    constexpr int chunk = 256;
    float magnitudes[chunk];
    for (int start = startSample; start < startSample + numSamples; start += chunk)
    {
        const int n = std::min(chunk, startSample + numSamples - start);
        const float* ch0 = buffer.getReadPointer(0, start);
        const float* ch1 = numChannels > 1 ? buffer.getReadPointer(1, start) : ch0;
        for (int i = 0; i < n; ++i)
            magnitudes[i] = std::max(std::abs(ch0[i]), std::abs(ch1[i]));
        for (int ch = 2; ch < numChannels; ++ch)
        {
            const float* other = buffer.getReadPointer(ch, start);
            for (int i = 0; i < n; ++i)
                magnitudes[i] = std::max(magnitudes[i], std::abs(other[i]));
        }

        calc.pushBlock(magnitudes, n);

        integratedPeak = largestMagnitude(n, integratedPeak, [&](int i) { return magnitudes[i]; });
        double sums[4] = {};
        int counts[4] = {};
        int i = 0;
        auto count = [&](int lane, float p) {
            const bool gated = p >= integratedGate;
            sums[lane] += gated ? (double) p * (double) p : 0.0;
            counts[lane] += gated ? 1 : 0;
        };
        for (; i + 4 <= n; i += 4)
            for (int lane = 0; lane < 4; ++lane)
                count(lane, magnitudes[i + lane]);
        for (; i < n; ++i)
            count(0, magnitudes[i]);
        integratedSumSquares += (sums[0] + sums[1]) + (sums[2] + sums[3]);
        integratedCount += counts[0] + counts[1] + counts[2] + counts[3];
    }

    if (calc.getFilled() > 0)
        momentaryCrestDb.store(crestDb(momentaryPeakLevel, calc.getPeak(), calc.getRms()));

    if (integratedCount > 0 && integratedPeak > 0.0f)
        integratedCrestDb.store(crestDb(integratedPeakLevel, integratedPeak,
                                        (float) std::sqrt(integratedSumSquares / (double) integratedCount)));
}

float CrestFactorMeter::crestDb(PeakLevel& peakLevel, float peak, float rms) noexcept
{
    if (! (peak > 0.0f && rms > 0.0f))
        return noValue;
    if (peak != peakLevel.peak)
        peakLevel = { peak, levelDb(peak, -100.0f) };
    return peakLevel.db - levelDb(rms, -100.0f);
}

//==============================================================================
VantorAudioProcessor::VantorAudioProcessor()
    : AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, "PARAMS", createParameters())
{
    lowLevelThresholdParam = parameters.getRawParameterValue(Parameters::lowLevelThreshold.id);
    lowLevelGainRangeParam = parameters.getRawParameterValue(Parameters::lowLevelGainRange.id);
    lowLevelAttackParam = parameters.getRawParameterValue(Parameters::lowLevelAttack.id);
    lowLevelReleaseParam = parameters.getRawParameterValue(Parameters::lowLevelRelease.id);
    limiterInputGainParam = parameters.getRawParameterValue(Parameters::limiterInputGain.id);
    limiterCeilingParam = parameters.getRawParameterValue(Parameters::limiterCeiling.id);
    limiterReleaseParam = parameters.getRawParameterValue(Parameters::limiterRelease.id);
    limiterModeParam = parameters.getRawParameterValue(Parameters::limiterMode.id);
    limiterLookaheadParam = parameters.getRawParameterValue(Parameters::limiterLookahead.id);
}

VantorAudioProcessor::~VantorAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout VantorAudioProcessor::createParameters()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& info : Parameters::all)
    {
        const juce::ParameterID id { info.id, 0 };
        if (info.isChoice())
            layout.add(std::make_unique<juce::AudioParameterChoice>(
                id, info.name, juce::StringArray(info.choices.data(), info.numChoices), (int) info.defaultValue));
        else
            layout.add(std::make_unique<juce::AudioParameterFloat>(
                id, info.name, juce::NormalisableRange<float>(info.start, info.end, info.step), info.defaultValue));
    }
    return layout;
}

const juce::String VantorAudioProcessor::getName() const { return "Vantor"; }
double VantorAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool VantorAudioProcessor::acceptsMidi() const { return false; }
bool VantorAudioProcessor::producesMidi() const { return false; }
bool VantorAudioProcessor::isMidiEffect() const { return false; }
bool VantorAudioProcessor::hasEditor() const { return true; }
int VantorAudioProcessor::getNumPrograms() { return 1; }
int VantorAudioProcessor::getCurrentProgram() { return 0; }
void VantorAudioProcessor::setCurrentProgram(int) {}
// Steinberg's validator requires every program of a VST3 to have a name; the
// Audio Unit lists its single preset unnamed.
const juce::String VantorAudioProcessor::getProgramName(int)
{
    return wrapperType == wrapperType_VST3 ? "Default" : juce::String();
}
void VantorAudioProcessor::changeProgramName(int, const juce::String&) {}
void VantorAudioProcessor::releaseResources() {}

juce::AudioProcessorEditor* VantorAudioProcessor::createEditor()
{
    return new VantorAudioProcessorEditor(*this);
}

Telemetry VantorAudioProcessor::getTelemetry() noexcept
{
    return { inputMeter.history,
             lowLevelStage.history,
             limiter.history,
             crestFactorMeter.momentaryCrestDb,
             crestFactorMeter.integratedCrestDb,
             crestFactorMeter.resetMomentaryRequested,
             crestFactorMeter.resetIntegratedRequested };
}

bool VantorAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
void VantorAudioProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    const double effectiveRate = sampleRate > 0.0 && std::isfinite(sampleRate) ? sampleRate : 44100.0;

    inputMeter.prepare(effectiveRate);
    lowLevelStage.prepare(effectiveRate);
    limiter.prepare(effectiveRate, std::clamp(samplesPerBlock, 1, maxPreparedBlockSize));
    crestFactorMeter.prepare(sampleRate);

    lastReportedLatency = limiter.getLatencySamples();
    setLatencySamples(lastReportedLatency);
}

void VantorAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    for (int ch = 0; ch < numChannels; ++ch)
        sanitise(buffer.getWritePointer(ch), numSamples, maxInputMagnitude);

    bool isPlaying = false;
    if (auto* playHead = getPlayHead())
        if (const auto position = playHead->getPosition())
            isPlaying = position->getIsPlaying();

    // The limiter's buffers hold at most the block size announced to
    // prepareToPlay; a longer block is processed as consecutive blocks of
    // that size, which gives the same output.
    const int sliceLength = limiter.isPrepared() ? limiter.getMaxBlockSamples() : numSamples;
    int start = 0;
    do
    {
        const int length = std::min(sliceLength, numSamples - start);
        processSlice(buffer, start, length, isPlaying);
        start += length;
    } while (start < numSamples);

    for (int ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        buffer.clear(ch, 0, numSamples);
}

void VantorAudioProcessor::processSlice(juce::AudioBuffer<float>& buffer, int start, int numSamples,
                                        bool isPlaying) noexcept
{
    const int numChannels = buffer.getNumChannels();
    const bool hasAudio = numChannels >= 1 && numSamples >= 1;
    float* left = hasAudio ? buffer.getWritePointer(0, start) : nullptr;
    float* right = hasAudio && numChannels > 1 ? buffer.getWritePointer(1, start) : nullptr;

    if (hasAudio && metersActive)
        inputMeter.process(left, right, numSamples);

    lowLevelStage.setThresholdDb(lowLevelThresholdParam->load());
    lowLevelStage.setGainRangeDb(lowLevelGainRangeParam->load());
    lowLevelStage.setAttackSeconds(lowLevelAttackParam->load());
    lowLevelStage.setReleaseMs(lowLevelReleaseParam->load());
    if (hasAudio)
        lowLevelStage.process(left, right, numSamples, isPlaying);

    limiter.setInputGainDb(limiterInputGainParam->load());
    limiter.setCeilingChoice(limiterCeilingParam->load());
    limiter.setReleaseMs(limiterReleaseParam->load());
    limiter.setModeChoice(limiterModeParam->load());
    limiter.setLookaheadChoice(limiterLookaheadParam->load());
    if (hasAudio && limiter.isPrepared())
        limiter.process(left, right, numSamples);

    if (limiter.getLatencySamples() != lastReportedLatency)
    {
        lastReportedLatency = limiter.getLatencySamples();
        setLatencySamples(lastReportedLatency);
    }

    if (metersActive)
        crestFactorMeter.update(buffer, start, numSamples, isPlaying);
}

//==============================================================================
void VantorAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();
    if (const auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void VantorAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto xml = readStateBlock(data, sizeInBytes);
    if (xml == nullptr)
        return;

    auto tree = juce::ValueTree::fromXml(*xml);
    const juce::Identifier paramType("PARAM"), idKey("id"), valueKey("value");

    for (auto* parameter : getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter&>(*parameter).getParameterID();
        const float current = parameters.getRawParameterValue(id)->load();
        bool hasChild = false;

        // The store reads the value of every child naming the parameter,
        // whatever its type, the last one winning.
        for (auto child : tree)
        {
            if (child.getProperty(idKey).toString() != id)
                continue;
            hasChild = hasChild || child.hasType(paramType);
            if (child.hasProperty(valueKey) && ! isUsableValue(child.getProperty(valueKey).toString()))
                child.setProperty(valueKey, current, nullptr);
        }

        // The store would append an empty child for a parameter the block does
        // not mention and so reset it to its default; appending it with the
        // current value keeps the parameter as it was.
        if (! hasChild)
        {
            juce::ValueTree child(paramType);
            child.setProperty(idKey, id, nullptr);
            child.setProperty(valueKey, current, nullptr);
            tree.appendChild(child, nullptr);
        }
    }

    parameters.replaceState(tree);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VantorAudioProcessor();
}
