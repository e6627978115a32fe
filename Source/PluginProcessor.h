#pragma once

#include "CrestFactorCalc.h"
#include "HalfBandUpsampler.h"
#include "Parameters.h"
#include "VectorMath.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

// Six seconds of one meter value, written by the audio thread and read by the
// editor without locks. Slots are relaxed atomics so a reader never sees a
// torn float; the count is published after the slot it covers.
struct HistoryTrack
{
    static constexpr int pointsPerSecond = 60;
    static constexpr int numPoints = 6 * pointsPerSecond;

    std::array<std::atomic<float>, numPoints> points {};
    std::atomic<std::uint64_t> writeCount { 0 };

    HistoryTrack() noexcept { clear(); }

    // Audio thread: store the point, then count it.
    void write(float value) noexcept
    {
        const auto count = writeCount.load(std::memory_order_relaxed);
        points[(size_t) (count % numPoints)].store(value, std::memory_order_relaxed);
        writeCount.fetch_add(1);
    }

    // Only while no block is processed (prepareToPlay).
    void clear() noexcept
    {
        for (auto& p : points)
            p.store(0.0f, std::memory_order_relaxed);
        writeCount.store(0);
    }

    // Message thread: the last 360 points, oldest first; unwritten positions
    // read 0.
    void snapshot(float* out) const noexcept
    {
        const std::uint64_t c = writeCount.load();
        for (int i = 0; i < numPoints; ++i)
        {
            const auto needed = (std::uint64_t) (numPoints - i);
            out[i] = c >= needed ? points[(size_t) ((c - needed) % numPoints)].load(std::memory_order_relaxed)
                                 : 0.0f;
        }
    }
};

// Where the history points fall: point k (from 1) ends with the sample whose
// count is the first at or past k x samplesPerPoint. The boundary is found
// from k rather than by adding up periods, so a period that is no whole
// number of samples never drifts, and a run of samples up to the next point
// can be handed to a loop in one piece.
struct PointClock
{
    double samplesPerPoint = 735.0;
    std::uint64_t samplesCounted = 0;
    std::uint64_t pointsCompleted = 0;
    std::uint64_t nextPointEnd = 735;

    void prepare(double rate) noexcept;

    // Samples up to and including the one that completes the current point.
    int samplesToNextPoint() const noexcept
    {
        return (int) std::min<std::uint64_t>(nextPointEnd - samplesCounted, 1u << 30);
    }

    // Counts n samples, at most samplesToNextPoint(); true when they complete
    // a point.
    bool advance(int n) noexcept
    {
        samplesCounted += (std::uint64_t) n;
        if (samplesCounted < nextPointEnd)
            return false;
        completePoint();
        return true;
    }

private:
    void completePoint() noexcept;
    std::uint64_t endOfPoint(std::uint64_t point) const noexcept;
};

// Turns one value per sample into one history point per period: the mean of
// the period's values.
struct PeriodMean
{
    PointClock clock;
    float pointSum = 0.0f;
    int pointCount = 0;

    void prepare(double rate) noexcept
    {
        *this = {};
        clock.prepare(rate);
    }

    void add(float value, HistoryTrack& track) noexcept
    {
        pointSum += value;
        pointCount += 1;
        if (clock.advance(1))
        {
            track.write(pointSum / (float) pointCount);
            pointSum = 0.0f;
            pointCount = 0;
        }
    }
};

// Peak magnitude of the input mid signal, one history point per 1/60 s.
struct InputMeter
{
    PointClock clock;
    float runningPeak = 0.0f;
    HistoryTrack history;

    void prepare(double rate) noexcept;
    void process(const float* ch0, const float* ch1, int numSamples) noexcept;
};

// Upward gain stage: lifts passages whose 30 ms RMS lies below the threshold,
// by at most the gain range, with ease-out ramps of the attack and release
// lengths. Linked: one detector on the mid signal, one gain for both channels.
//
// The setters take a parameter's live value in its own unit; a value that is
// not finite (hosts can send NaN) leaves the setting as it was.
struct LowLevelStage
{
    // The time constant of the one-pole RMS detector.
    static constexpr double rmsWindowSeconds = 0.03;

    // The boost, for the editor's graph.
    HistoryTrack history;

    LowLevelStage() noexcept;

    void setThresholdDb(float db) noexcept;
    void setGainRangeDb(float db) noexcept;
    void setAttackSeconds(float seconds) noexcept;
    void setReleaseMs(float ms) noexcept;

    void prepare(double rate) noexcept;
    void process(float* left, float* right, int numSamples, bool isPlaying) noexcept;

    float getThresholdDb() const noexcept { return thresholdDb; }
    float getGainRangeDb() const noexcept { return gainRangeDb; }
    float getAttackSeconds() const noexcept { return attackSeconds; }
    float getReleaseSeconds() const noexcept { return releaseSeconds; }
    double getSampleRate() const noexcept { return sampleRate; }
    // The boost after the last sample, and the detector's mean square there.
    float getCurrentGainDb() const noexcept { return currentGainDb; }
    float getMeanSquare() const noexcept { return meanSquare; }
    // Whether a ramp segment is under way (none while the boost sits on its
    // target).
    bool isRampActive() const noexcept { return rampActive; }

private:
    void updateLevelBounds() noexcept;

    float thresholdDb = Parameters::lowLevelThreshold.defaultValue;
    float gainRangeDb = Parameters::lowLevelGainRange.defaultValue;
    float attackSeconds = Parameters::lowLevelAttack.defaultValue;
    float releaseSeconds = Parameters::lowLevelRelease.defaultValue * 0.001f;

    // Worked out from the settings and the rate when one of them changes, so
    // that a block pays for no power or exponential: the detector's
    // coefficient, the ramps' lengths in samples, and the mean squares beyond
    // which the target needs no logarithm.
    float detectorCoefficient = 0.0f;
    float riseLength = 1.0f;
    float fallLength = 1.0f;
    float surelyAbove = 0.0f;
    float surelyBelow = 0.0f;

    float meanSquare = 0.0f;
    float currentGainDb = 0.0f;
    float rampStartDb = 0.0f;
    float rampPosition = 0.0f;
    bool rampRising = false;
    bool rampActive = false;

    double sampleRate = 44100.0;
    PeriodMean historyPoints;
};

// True-peak lookahead limiter: input gain, 4x oversampled peak detection, a
// sliding window maximum over the lookahead, a 1 ms attack / user release
// envelope in dB, the delayed signal times that gain, then a hard clamp or a
// tanh soft knee at the ceiling.
//
// The setters take a parameter's live value in its own unit (a choice: its
// index); a value that is not finite leaves the setting as it was.
struct Limiter
{
    // The largest true peak of each window of `length` samples ending with
    // the newest one (van Herk / Gil-Werman): the stream is cut into segments
    // of the window's length, and every window is a suffix of the previous
    // segment joined to a prefix of the current one. Each sample costs a few
    // comparisons and no data-dependent branch, at any block size.
    struct WindowMaximum
    {
        void prepare(int longestWindow);
        void reset() noexcept;
        int getLength() const noexcept { return segmentLength; }
        // Keeps what the last window held, as far as the new length allows.
        void setLength(int length) noexcept;
        // maxima[i] = the largest of the window that ends with peaks[i];
        // peaks are magnitudes.
        void push(const float* peaks, int numPeaks, float* maxima) noexcept;

    private:
        void completeSegment() noexcept;

        int segmentLength = 1;
        int segmentPosition = 0;            // of the next sample
        float segmentPrefix = 0.0f;         // maximum of the current segment so far
        std::vector<float> segment;         // true peaks of the current segment
        std::vector<float> previousSegment; // and of the one before it
        std::vector<float> previousSuffix;  // its suffix maxima, then a 0
        std::vector<float> recentPeaks;     // scratch for a change of length
    };

    // A channel delayed by up to maxDelay samples. The ring holds a whole
    // block beyond the longest delay, so that a block can be written before
    // the delayed audio is read, straight from the ring.
    struct DelayRing
    {
        // Consecutive samples of the ring.
        struct Run
        {
            const float* samples;
            int length;
        };

        void prepare(int maxBlock, int maxDelay);
        void reset() noexcept;
        void write(const float* samples, int numSamples) noexcept;
        // The block last written, `delay` samples older: one run, or two
        // where it crosses the end of the ring.
        std::array<Run, 2> delayed(int numSamples, int delay) const noexcept;

    private:
        std::vector<float> ring;
        int writeIndex = 0;
    };

    // The ceiling of each choice, as the parameter table gives it.
    static constexpr const auto& ceilingValuesDb = Parameters::limiterCeiling.choiceValues;
    // How far ahead of the output the detector sees when the lookahead is on;
    // the delay, and so the latency, it costs.
    static constexpr double lookaheadSeconds = 0.001;
    // The envelope's time constant towards more reduction (the release is
    // the user's).
    static constexpr float attackSeconds = 0.001f;
    // Soft Clip bends magnitudes above a knee this far below the ceiling.
    static constexpr float softClipKneeDb = 0.5f;

    // What a ceiling gives the detector and the output stage.
    struct CeilingLevels
    {
        float gain;        // the output's bound
        float surelyUnder; // true peaks up to here need no reduction
        float knee;        // Soft Clip bends magnitudes above it
        float softRange;   // towards knee + softRange
    };

    // The gain reduction, for the editor's graph.
    HistoryTrack history;

    Limiter();

    void setInputGainDb(float db) noexcept;
    void setCeilingChoice(float index) noexcept;
    void setReleaseMs(float ms) noexcept;
    void setModeChoice(float index) noexcept;
    void setLookaheadChoice(float index) noexcept;
    void setLookahead(bool on) noexcept;

    void prepare(double rate, int maxBlock);
    void reset() noexcept;
    void process(float* left, float* right, int numSamples) noexcept;

    float getInputGainDb() const noexcept { return inputGainDb; }
    float getCeilingDb() const noexcept { return ceilingDb; }
    float getReleaseSeconds() const noexcept { return releaseSeconds; }
    bool isTruePeakMode() const noexcept { return truePeakMode; }
    bool isLookaheadOn() const noexcept { return lookaheadOn; }
    // The output's delay: the lookahead in samples while it is on.
    int getLatencySamples() const noexcept { return lookaheadSamples; }
    int getMaxLookaheadSamples() const noexcept { return maxLookaheadSamples; }
    double getSampleRate() const noexcept { return sampleRate; }
    float getGainReductionDb() const noexcept { return gainReductionDb; }
    int getMaxBlockSamples() const noexcept { return maxBlockSamples; }
    bool isPrepared() const noexcept { return maxBlockSamples > 0; }
    // The last block's true peaks and the largest of each one's lookahead
    // window, one per sample.
    const float* getTruePeaks() const noexcept { return truePeaks.data(); }
    const float* getWindowPeaks() const noexcept { return windowPeaks.data(); }

private:
    void detectTruePeaks(float* left, float* right, int numSamples) noexcept;
    void followEnvelope(float* reductionDb, int numSamples) noexcept;

    float ceilingDb = ceilingValuesDb[(size_t) Parameters::limiterCeiling.defaultValue];
    float inputGainDb = Parameters::limiterInputGain.defaultValue;
    float releaseSeconds = Parameters::limiterRelease.defaultValue * 0.001f;
    bool truePeakMode = true;
    bool lookaheadOn = true;
    int lookaheadSamples = 0; // set with lookaheadOn, at the prepared rate; 0 before the first setting
    bool lookaheadAtPreparedRate = false; // false until set after the last prepare
    int maxLookaheadSamples = 1;
    double sampleRate = 44100.0;

    // Worked out from the settings and the rate when one of them changes, so
    // that a block pays for no power or exponential.
    float inputGain = 1.0f;
    CeilingLevels ceiling {};
    float attackStep = 0.0f;  // the envelope's share of the distance per sample
    float releaseStep = 0.0f;

    HalfBandUpsampler upsampler;
    int maxBlockSamples = 0; // 0 until prepared

    // The block is processed in passes over these buffers, each sized in
    // prepare: true peaks, their window maxima, the envelope and its gain.
    std::vector<float> truePeaks;     // per sample of the current block
    std::vector<float> windowPeaks;   // per sample of the current block
    std::vector<float> envelope;      // reduction in dB per sample
    std::vector<float> envelopeGains; // and its gain

    WindowMaximum windowMaximum;
    DelayRing delayLeft, delayRight;

    float gainReductionDb = 0.0f;
    PeriodMean historyPoints;
};

// Momentary (400 ms) and integrated crest factor of the processed output,
// published once per block; the editor asks for resets through the flags.
struct CrestFactorMeter
{
    static constexpr float noValue = -1000.0f;
    // Single-precision value of 10^(-18/20): samples below -18 dBFS do not
    // count towards the integrated RMS.
    static constexpr float integratedGate = 0.12589253f;

    // Whether a published result is a value: readers accept anything above
    // a margin below noValue.
    static constexpr bool hasValue(float crestDb) noexcept { return crestDb > -999.0f; }

    CrestFactorCalc calc;
    std::atomic<float> momentaryCrestDb { noValue };
    float integratedPeak = 0.0f;
    double integratedSumSquares = 0.0;
    std::int64_t integratedCount = 0;
    std::atomic<float> integratedCrestDb { noValue };
    bool wasPlaying = false;
    std::atomic<bool> resetMomentaryRequested { false };
    std::atomic<bool> resetIntegratedRequested { false };

    void prepare(double hostSampleRate);
    void update(const juce::AudioBuffer<float>& buffer, bool isPlaying) noexcept;
    // The same on the samples [startSample, startSample + numSamples) only.
    void update(const juce::AudioBuffer<float>& buffer, int startSample, int numSamples, bool isPlaying) noexcept;

private:
    // A peak and its level in dB: the integrated peak nearly always holds from
    // one block to the next, the momentary one often, and then the level
    // costs no logarithm.
    struct PeakLevel
    {
        float peak = 0.0f;
        float db = -100.0f;
    };

    void clearIntegrated() noexcept;
    float crestDb(PeakLevel& peakLevel, float peak, float rms) noexcept;

    PeakLevel momentaryPeakLevel, integratedPeakLevel;
};

// What the audio thread publishes for the window and the tools: the three
// history tracks and the two crest results, read-only, and the crest meter's
// reset requests, the one thing a reader may write.
struct Telemetry
{
    const HistoryTrack& inputLevel;
    const HistoryTrack& lowLevelBoost;
    const HistoryTrack& gainReduction;
    const std::atomic<float>& momentaryCrestDb;
    const std::atomic<float>& integratedCrestDb;
    std::atomic<bool>& resetMomentaryRequested;
    std::atomic<bool>& resetIntegratedRequested;
};

class VantorAudioProcessor : public juce::AudioProcessor
{
public:
    VantorAudioProcessor();
    ~VantorAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    Telemetry getTelemetry() noexcept;

    // The meters (input level, crest factor) are for people watching: an
    // offline pass that only needs the audio, as a renderer's analysis, may
    // leave them out. The audio is the same either way.
    void setMetersActive(bool active) noexcept { metersActive = active; }

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameters();

    // Any input sample is limited to this magnitude (and NaN becomes 0) before
    // processing, so no host data can drive a stage's state out of range.
    static constexpr float maxInputMagnitude = 1.0e6f;

    // The largest block the limiter's buffers are sized for, whatever a host
    // announces (some announce INT_MAX, which no allocation survives); longer
    // blocks are processed in slices of this size, which gives the same output.
    static constexpr int maxPreparedBlockSize = 65536;

    juce::AudioProcessorValueTreeState parameters;
    InputMeter inputMeter;
    LowLevelStage lowLevelStage;
    Limiter limiter;
    CrestFactorMeter crestFactorMeter;

private:
    void processSlice(juce::AudioBuffer<float>& buffer, int start, int numSamples, bool isPlaying) noexcept;

    bool metersActive = true;

    std::atomic<float>* lowLevelThresholdParam = nullptr;
    std::atomic<float>* lowLevelGainRangeParam = nullptr;
    std::atomic<float>* lowLevelAttackParam = nullptr;
    std::atomic<float>* lowLevelReleaseParam = nullptr;
    std::atomic<float>* limiterInputGainParam = nullptr;
    std::atomic<float>* limiterCeilingParam = nullptr;
    std::atomic<float>* limiterReleaseParam = nullptr;
    std::atomic<float>* limiterModeParam = nullptr;
    std::atomic<float>* limiterLookaheadParam = nullptr;
    int lastReportedLatency = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VantorAudioProcessor)
};
