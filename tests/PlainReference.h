/*
 * Runs a block through three stages in a fixed order. A low-level stage raises quiet passages by
 * up to a gain range. A lookahead limiter then measures true peak on a four-times oversampled copy
 * and delays the audio to match. Finally a crest-factor meter reads the limited result. Chain
 * keeps every stage's state between calls, so one instance must be fed its blocks in stream order.
 * A null right pointer means mono: the left channel stands in for the right wherever a stage needs
 * two channels, and the Settings are read afresh on every block.
 */
#pragma once

// A deliberately plain, per-sample evaluation of the signal chain, written
// for clarity and never optimised: every logarithm, power and modulo is
// evaluated as written. The engine's optimised code must agree with it to
// within single-precision rounding.

#include "PluginProcessor.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace plain
{
// Anything at or below -100 dB gives exactly zero rather than a tiny power; for example -6 dB
// gives about 0.501.
inline float gainFromDb(float db) { return db > -100.0f ? std::pow(10.0f, db * 0.05f) : 0.0f; }

struct Settings
{
    float thresholdDb = -48.0f, gainRangeDb = 3.0f, attackSeconds = 1.0f, lowReleaseSeconds = 0.15f;
    float inputGainDb = 0.0f, ceilingDb = -1.0f, limiterReleaseSeconds = 0.025f;
    bool truePeakMode = true, lookaheadOn = true;
};

struct Chain
{
    // Every time constant is derived from this rate on each block.
    double rate;
    // low-level stage
    float meanSquare = 0, currentGainDb = 0, rampStartDb = 0, rampPosition = 0;
    // State of the gain ramp: rampStartDb is where it began, rampPosition counts samples into it,
    // and rampRising picks whether the rise or fall length applies.
    bool rampRising = false, rampActive = false;
    // limiter
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    // At least one sample. The delay lines hold one slot more than this, so a read up to
    // maxLookahead samples back still finds a sample that has not been overwritten.
    int maxLookahead;
    // The front always holds the largest peak still inside the lookahead span, which gives a
    // running maximum at constant amortised cost per sample.
    std::deque<std::pair<std::int64_t, float>> window; // (index, true peak), peaks strictly decreasing
    std::vector<float> delayLeft, delayRight;
    int delayWrite = 0;
    // Absolute sample count of the limiter, so window entries expire by age across block
    // boundaries.
    std::int64_t sampleIndex = 0;
    float gainReductionDb = 0;
    // crest factor
    int crestWindow;
    std::deque<float> recent; // last crestWindow values of p
    // Remembers the previous block's transport state, so a restart after a stop clears the
    // integrated statistics once.
    bool wasPlaying = false;
    float integratedPeak = 0;
    double integratedSum = 0;
    std::int64_t integratedCount = 0;
    // -1000 is what both meters hold while there is nothing to measure.
    float momentary = -1000.0f, integrated = -1000.0f;

    // maxBlock sizes the oversampler's buffers, and limit passes n samples through it, so longer
    // blocks are outside what it was prepared for.
    Chain(double sampleRate, int maxBlock)
        : rate(sampleRate), maxLookahead(std::max(1, (int) std::ceil(Limiter::lookaheadSeconds * sampleRate))),
          delayLeft((size_t) maxLookahead + 1), delayRight((size_t) maxLookahead + 1),
          crestWindow(std::max(1, (int) std::round(0.4 * sampleRate)))
    {
        // Factor 2 means two halvings, so four oversampled points per input sample, which is why
        // limit reads indices 4*i to 4*i+3.
        oversampler = std::make_unique<juce::dsp::Oversampling<float>>(
            2, 2, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, false);
        oversampler->initProcessing((size_t) maxBlock);
    }

    // The low-level gain feeds the limiter, and the crest meter measures what the limiter let out.
    void process(float* left, float* right, int n, bool playing, const Settings& s)
    {
        lowLevel(left, right, n, playing, s);
        limit(left, right, n, s);
        crest(left, right, n, playing);
    }

    void lowLevel(float* left, float* right, int n, bool playing, const Settings& s)
    {
        // One-pole coefficient for the mean square, recomputed each block from the current rate.
        const auto c = (float) (1.0 - std::exp(-1.0 / (rate * LowLevelStage::rmsWindowSeconds)));
        // Ramp lengths in samples, held at one or more so the division below stays sane; an attack
        // of 1 s at 48 kHz gives 48000 samples.
        const float rise = std::max(s.attackSeconds * (float) rate, 1.0f);
        const float fall = std::max(s.lowReleaseSeconds * (float) rate, 1.0f);
        for (int i = 0; i < n; ++i)
        {
            const float l = left[i], r = right ? right[i] : l;
            float target = 0;
            if (playing)
            {
                // Stereo detection uses the mid signal, so left 0.5 and right -0.1 are measured as
                // 0.2.
                const float x = right ? (l + r) * 0.5f : l;
                meanSquare = meanSquare + (x * x - meanSquare) * c;
                const float level = meanSquare > 0 ? std::max(20.0f * std::log10(std::sqrt(meanSquare)), -60.0f) : -60.0f;
                // Boost only below the threshold, by the shortfall capped at the range: threshold
                // -48, level -60 and range 3 give 3 dB, while a level of -46.5 gives none. When
                // stopped the target stays 0, so the boost releases.
                if (s.thresholdDb > level)
                    target = std::min(s.thresholdDb - level, s.gainRangeDb);
            }
            // With the gain on target no ramp runs, so the next move starts a fresh one from here.
            if (target == currentGainDb)
                rampActive = false;
            else
            {
                const bool rising = target > currentGainDb;
                // A ramp continues only while it keeps its direction and has not reached its
                // length; a reversal, or a new move after arriving, restarts it from the current
                // gain at position 1.
                if (rampActive && rampRising == rising && rampPosition < (rampRising ? rise : fall))
                    rampPosition += 1;
                else
                {
                    rampStartDb = currentGainDb;
                    rampRising = rising;
                    rampActive = true;
                    rampPosition = 1;
                }
                const float t = rampPosition / (rising ? rise : fall);
                // Quadratic ease-out: t of 0.5 gives e of 0.75, so half the ramp covers three
                // quarters of the move, and at t of 1 or more the gain lands exactly on target.
                const float e = t < 0 ? 0 : 1 - (1 - std::min(t, 1.0f)) * (1 - std::min(t, 1.0f));
                currentGainDb = e == 1 ? target : rampStartDb + (target - rampStartDb) * e;
            }
            const float g = gainFromDb(currentGainDb);
            left[i] = l * g;
            if (right)
                right[i] = r * g;
        }
    }

    void limit(float* left, float* right, int n, const Settings& s)
    {
        const float gIn = gainFromDb(s.inputGainDb);
        // C is the ceiling as a linear peak, K is where the soft-clip knee starts, and S is the
        // headroom between them, kept positive so the tanh argument below never divides by zero.
        const float C = std::pow(10.0f, s.ceilingDb * 0.05f);
        const float K = gainFromDb(s.ceilingDb - Limiter::softClipKneeDb);
        const float S = std::max(C - K, 0.000001f);
        // Zero when lookahead is off, and never more than the delay line holds.
        const int L = s.lookaheadOn ? std::clamp((int) std::round((float) rate * (float) Limiter::lookaheadSeconds), 0, maxLookahead) : 0;
        for (int i = 0; i < n; ++i)
        {
            // Input gain is applied before both the measurement and the delay, so the detector and
            // the delayed audio see the same level.
            left[i] *= gIn;
            if (right)
                right[i] *= gIn;
        }
        // The oversampler filters copies, so left and right feed the delay unfiltered; in mono,
        // left fills both copies.
        std::vector<float> copyLeft(left, left + n), copyRight(right ? right : left, (right ? right : left) + n);
        float* channels[] = { copyLeft.data(), copyRight.data() };
        juce::dsp::AudioBlock<float> block(channels, 2, (size_t) n);
        auto up = oversampler->processSamplesUp(block);
        const float attack = std::exp(-1.0f / ((float) rate * Limiter::attackSeconds));
        const float release = std::exp(-1.0f / ((float) rate * s.limiterReleaseSeconds));

        for (int i = 0; i < n; ++i)
        {
            float tp = 0;
            // True peak is the largest absolute value among the four oversampled points of both
            // channels.
            for (int k = 0; k < 4; ++k)
                tp = std::max({ tp, std::abs(up.getSample(0, 4 * i + k)), std::abs(up.getSample(1, 4 * i + k)) });
            const std::int64_t idx = sampleIndex++;
            // The span covers the current sample and the L before it, so the gain applied to a
            // sample delayed by L already reflects every peak up to L samples after it.
            const int w = std::min(L + 1, maxLookahead + 1);
            while (! window.empty() && window.front().first <= idx - w)
                window.pop_front();
            // Peaks no larger than the new one can never be the maximum again: a window of 0.9 and
            // 0.5 that receives 0.7 becomes 0.9 and 0.7.
            while (! window.empty() && window.back().second <= tp)
                window.pop_back();
            window.emplace_back(idx, tp);
            const float peak = window.front().second;
            const float P = peak > 0 ? std::max(20.0f * std::log10(peak), -100.0f) : -100.0f;
            // The reduction target is the excess over the ceiling: a peak of -0.5 dB against a
            // ceiling of -1 gives 0.5 dB. The attack coefficient applies only while the reduction
            // must grow.
            const float T = P > s.ceilingDb ? P - s.ceilingDb : 0.0f;
            const float c = T > gainReductionDb ? attack : release;
            gainReductionDb = gainReductionDb + (1 - c) * (T - gainReductionDb);
            const float g = gainFromDb(-gainReductionDb);

            const int size = maxLookahead + 1;
            const float x0 = left[i], x1 = right ? right[i] : x0;
            delayLeft[(size_t) delayWrite] = x0;
            delayRight[(size_t) delayWrite] = x1;
            // With L equal to maxLookahead this reads the slot after the write, which is the
            // oldest; with L of 0 it reads the sample just written.
            const int read = (delayWrite + size - std::min(L, size - 1)) % size;
            delayWrite = (delayWrite + 1) % size;
            float y[2] = { delayLeft[(size_t) read] * g, delayRight[(size_t) read] * g };
            for (float& v : y)
            {
                // Only outside true-peak mode, magnitudes above K bend along tanh toward K plus S,
                // matching value and slope at K; the clamp that follows holds every mode to the
                // ceiling.
                if (! s.truePeakMode)
                {
                    float m = std::abs(v);
                    if (m > K)
                        m = K + S * std::tanh((m - K) / S);
                    v = std::copysign(m, v);
                }
                v = std::clamp(v, -C, C);
            }
            left[i] = y[0];
            if (right)
                right[i] = y[1];
        }
    }

    void crest(const float* left, const float* right, int n, bool playing)
    {
        // While stopped, both meters hold their last values.
        if (! playing)
        {
            wasPlaying = false;
            return;
        }
        if (! wasPlaying)
        {
            integratedPeak = 0;
            integratedSum = 0;
            integratedCount = 0;
            integrated = -1000.0f;
        }
        wasPlaying = true;
        for (int i = 0; i < n; ++i)
        {
            const float p = std::max(std::abs(left[i]), right ? std::abs(right[i]) : 0.0f);
            recent.push_back(p);
            if ((int) recent.size() > crestWindow)
                recent.pop_front();
            integratedPeak = std::max(integratedPeak, p);
            // Only samples at or above this fixed level enter the integrated RMS, while the
            // integrated peak takes every sample.
            if (p >= 0.12589253f)
            {
                integratedSum += (double) p * p;
                ++integratedCount;
            }
        }
        auto db = [](float x) { return std::max(20.0f * std::log10(x), -100.0f); };
        double sum = 0;
        float peak = 0;
        for (float v : recent)
        {
            sum += (double) (v * v);
            peak = std::max(peak, v);
        }
        const auto rms = (float) std::sqrt(sum / (double) recent.size());
        // Crest is peak dB minus RMS dB: a full-scale sine has a peak of 1 and an RMS of about
        // 0.707, giving about 3 dB.
        momentary = peak > 0 && rms > 0 ? db(peak) - db(rms) : -1000.0f;
        // Until some sample has reached the level, the integrated value keeps what it had.
        if (integratedCount > 0 && integratedPeak > 0)
        {
            const auto irms = (float) std::sqrt(integratedSum / (double) integratedCount);
            integrated = irms > 0 ? db(integratedPeak) - db(irms) : -1000.0f;
        }
    }
};
} // namespace plain
