#pragma once

#include "CrestFactorCalc.h"
#include "VectorMath.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// Parameter IDs, in the order the host lists them.
namespace ParameterIds
{
inline constexpr const char* lowLevelThreshold = "LOW_LEVEL_THRESHOLD";
inline constexpr const char* lowLevelGainRange = "LOW_LEVEL_GAIN_RANGE";
inline constexpr const char* lowLevelAttack = "LOW_LEVEL_ATTACK";
inline constexpr const char* lowLevelRelease = "LOW_LEVEL_RELEASE";
inline constexpr const char* limiterInputGain = "LIMITER_INPUT_GAIN";
inline constexpr const char* limiterCeiling = "LIMITER_CEILING";
inline constexpr const char* limiterRelease = "LIMITER_RELEASE";
inline constexpr const char* limiterMode = "LIMITER_MODE";
inline constexpr const char* limiterLookahead = "LIMITER_LOOKAHEAD";
} // namespace ParameterIds

// Six seconds of one meter value, written by the audio thread and read by the
// editor without locks. Slots are relaxed atomics so a reader never sees a
// torn float; the count is published after the slot it covers.
struct HistoryTrack
{
    static constexpr int numPoints = 360;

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

// Turns one value per sample into one history point per period of
// samplesPerPoint samples: the mean of the period's values. A fractional
// period carries into the next, so the points never drift.
struct PeriodMean
{
    double sampleCounter = 0.0;
    double samplesPerPoint = 735.0;
    float pointSum = 0.0f;
    int pointCount = 0;

    void prepare(double rate) noexcept
    {
        *this = {};
        samplesPerPoint = rate / 60.0;
    }

    void add(float value, HistoryTrack& track) noexcept
    {
        pointSum += value;
        pointCount += 1;
        sampleCounter += 1.0;
        if (sampleCounter >= samplesPerPoint)
        {
            track.write(pointSum / (float) pointCount);
            pointSum = 0.0f;
            pointCount = 0;
            sampleCounter -= samplesPerPoint;
        }
    }
};

// Peak magnitude of the input mid signal, one history point per 1/60 s.
struct InputMeter
{
    double sampleRate = 44100.0;
    double samplesPerPoint = 735.0;
    double sampleCounter = 0.0;
    float runningPeak = 0.0f;
    HistoryTrack history;

    void prepare(double rate) noexcept;
    void process(const float* ch0, const float* ch1, int numSamples) noexcept;
};

// Upward gain stage: lifts passages whose 30 ms RMS lies below the threshold,
// by at most the gain range, with ease-out ramps of the attack and release
// lengths. Linked: one detector on the mid signal, one gain for both channels.
struct LowLevelStage
{
    float thresholdDb = -48.0f;
    float gainRangeDb = 1.0f;
    float attackSeconds = 3.0f;
    float releaseSeconds = 0.05f;

    float meanSquare = 0.0f;
    float currentGainDb = 0.0f;
    float rampStartDb = 0.0f;
    float rampPosition = 0.0f;
    bool rampRising = false;
    bool rampActive = false;

    double sampleRate = 44100.0;
    PeriodMean historyPoints;
    HistoryTrack history;

    void prepare(double rate) noexcept;
    void process(float* left, float* right, int numSamples, bool isPlaying) noexcept;
};

// True-peak lookahead limiter: input gain, 4x oversampled peak detection, a
// sliding window maximum over the lookahead, a 1 ms attack / user release
// envelope in dB, the delayed signal times that gain, then a hard clamp or a
// tanh soft knee at the ceiling.
struct Limiter
{
    static constexpr float ceilingValuesDb[3] = { -3.0f, -1.0f, -0.2f };

    float ceilingDb = -1.0f;
    float inputGainDb = 0.0f;
    float releaseSeconds = 0.01f;
    bool truePeakMode = true;
    bool lookaheadOn = true;
    int lookaheadSamples = 0;
    int maxLookaheadSamples = 1;
    double sampleRate = 44100.0;

    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    int maxBlockSamples = 0;

    // The block is processed in passes over these buffers, each sized in
    // prepare: true peaks, their window maxima, the envelope and its gain.
    std::vector<float> truePeaks;     // per sample of the current block
    std::vector<float> windowPeaks;   // per sample of the current block
    std::vector<float> envelope;      // reduction in dB per sample
    std::vector<float> envelopeGains; // and its gain

    // The lookahead maximum (van Herk / Gil-Werman): the stream is cut into
    // segments of the window's length, and every window is a suffix of the
    // previous segment joined to a prefix of the current one. Each sample
    // costs a few comparisons and no data-dependent branch, at any block size.
    int segmentLength = 1;
    int segmentPosition = 0;                // of the next sample
    float segmentPrefix = 0.0f;             // maximum of the current segment so far
    std::vector<float> segment;             // true peaks of the current segment
    std::vector<float> previousSegment;     // and of the one before it
    std::vector<float> previousSuffix;      // its suffix maxima, then a 0
    std::vector<float> recentPeaks;         // scratch for a change of length

    // Delay rings that hold a whole block beyond the longest delay, so that
    // the block can be written before the delayed audio is read.
    std::vector<float> delayLeft, delayRight;
    int delayWriteIndex = 0;

    float gainReductionDb = 0.0f;
    PeriodMean historyPoints;
    HistoryTrack history;

    void prepare(double rate, int maxBlock);
    void reset() noexcept;
    void process(float* left, float* right, int numSamples) noexcept;

    int getMaxBlockSamples() const noexcept { return maxBlockSamples; }

private:
    void pushPeaks(const float* peaks, int numPeaks, float* maxima) noexcept;
    void completeSegment() noexcept;
    void setWindowLength(int length) noexcept;
};

// Momentary (400 ms) and integrated crest factor of the processed output,
// published once per block; the editor asks for resets through the flags.
struct CrestFactorMeter
{
    static constexpr float noValue = -1000.0f;
    // Single-precision value of 10^(-18/20): samples below -18 dBFS do not
    // count towards the integrated RMS.
    static constexpr float integratedGate = 0.12589253f;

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
    void clearIntegrated() noexcept;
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
