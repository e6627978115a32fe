#include "PluginProcessor.h"
#include "PluginEditor.h"

#include <algorithm>
#include <cmath>

namespace
{
float gainFromDb(float db) noexcept
{
    return db > -100.0f ? std::pow(10.0f, db * 0.05f) : 0.0f;
}

float levelDb(float magnitude, float floorDb) noexcept
{
    return magnitude > 0.0f ? std::max(20.0f * std::log10(magnitude), floorDb) : floorDb;
}

// NaN becomes silence and anything beyond +/-maxMagnitude (infinities
// included) is held there; every other value passes unchanged.
void sanitise(float* samples, int numSamples, float maxMagnitude) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float x = samples[i];
        if (! (std::abs(x) <= maxMagnitude))
            samples[i] = std::isnan(x) ? 0.0f : std::copysign(maxMagnitude, x);
    }
}
} // namespace

//==============================================================================
void InputMeter::prepare(double rate) noexcept
{
    sampleRate = rate;
    samplesPerPoint = rate / 60.0;
    sampleCounter = 0.0;
    runningPeak = 0.0f;
    history.clear();
}

void InputMeter::process(const float* ch0, const float* ch1, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float m = ch1 != nullptr ? 0.5f * (ch0[i] + ch1[i]) : ch0[i];
        runningPeak = std::max(std::abs(m), runningPeak);
        sampleCounter += 1.0;
        if (sampleCounter >= samplesPerPoint)
        {
            history.write(runningPeak);
            runningPeak = 0.0f;
            sampleCounter -= samplesPerPoint;
        }
    }
}

//==============================================================================
void LowLevelStage::prepare(double rate) noexcept
{
    sampleRate = rate;
    samplesPerPoint = rate / 60.0;
    sampleCounter = 0.0;
    pointSum = 0.0f;
    pointCount = 0;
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
    const auto c = (float) (1.0 - std::exp(-1.0 / (sampleRate * 0.03)));
    const float riseLength = std::max(attackSeconds * (float) sampleRate, 1.0f);
    const float fallLength = std::max(releaseSeconds * (float) sampleRate, 1.0f);

    for (int i = 0; i < numSamples; ++i)
    {
        const float l = left[i];
        const float r = right != nullptr ? right[i] : l;

        float target = 0.0f;
        if (isPlaying)
        {
            const float x = right != nullptr ? (l + r) * 0.5f : l;
            meanSquare = meanSquare + (x * x - meanSquare) * c;
            const float level = meanSquare > 0.0f ? std::max(20.0f * std::log10(std::sqrt(meanSquare)), -60.0f)
                                                  : -60.0f;
            if (thresholdDb > level)
                target = std::min(thresholdDb - level, gainRangeDb);
        }

        // A boost that sits on its target runs no segment; otherwise an idle
        // segment would later resume from its old progress and jump.
        if (target == currentGainDb)
        {
            rampActive = false;
        }
        else
        {
            const bool rising = target > currentGainDb;
            if (rampActive && rampRising == rising && rampPosition < (rampRising ? riseLength : fallLength))
            {
                rampPosition += 1.0f;
            }
            else
            {
                rampStartDb = currentGainDb;
                rampRising = rising;
                rampActive = true;
                rampPosition = 1.0f;
            }

            const float t = rampPosition / (rising ? riseLength : fallLength);
            const float remaining = 1.0f - std::min(t, 1.0f);
            const float e = t < 0.0f ? 0.0f : 1.0f - remaining * remaining;
            // A finished segment lands on its target exactly.
            currentGainDb = e == 1.0f ? target : rampStartDb + (target - rampStartDb) * e;
        }

        const float g = gainFromDb(currentGainDb);
        left[i] = l * g;
        if (right != nullptr)
            right[i] = r * g;

        pointSum += currentGainDb;
        pointCount += 1;
        sampleCounter += 1.0;
        if (sampleCounter >= samplesPerPoint)
        {
            history.write(pointCount > 0 ? pointSum / (float) pointCount : 0.0f);
            pointSum = 0.0f;
            pointCount = 0;
            sampleCounter -= samplesPerPoint;
        }
    }
}

//==============================================================================
void Limiter::prepare(double rate, int maxBlockSamples)
{
    sampleRate = rate;
    samplesPerPoint = rate / 60.0;

    maxLookaheadSamples = std::max(1, (int) std::ceil(0.001 * rate));

    ringSize = maxLookaheadSamples + 1;
    peakRing.assign((size_t) ringSize, 0.0f);
    dequeIndices.assign((size_t) ringSize, 0);
    dequeHead = dequeCount = 0;
    sampleIndex = 0;

    delaySize = maxLookaheadSamples + 1;
    delayLeft.assign((size_t) delaySize, 0.0f);
    delayRight.assign((size_t) delaySize, 0.0f);
    delayWriteIndex = 0;

    if (scratch.getNumChannels() != 2 || scratch.getNumSamples() != maxBlockSamples)
        scratch.setSize(2, maxBlockSamples);

    oversampler = std::make_unique<juce::dsp::Oversampling<float>>(
        2, 2, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, false);
    oversampler->initProcessing((size_t) maxBlockSamples);

    reset();
}

void Limiter::reset() noexcept
{
    std::fill(peakRing.begin(), peakRing.end(), 0.0f);
    dequeHead = dequeCount = 0;
    sampleIndex = 0;
    std::fill(delayLeft.begin(), delayLeft.end(), 0.0f);
    std::fill(delayRight.begin(), delayRight.end(), 0.0f);
    delayWriteIndex = 0;
    if (oversampler != nullptr)
        oversampler->reset();
    gainReductionDb = 0.0f;
    sampleCounter = 0.0;
    pointSum = 0.0f;
    pointCount = 0;
    history.clear();
}

void Limiter::process(float* left, float* right, int numSamples) noexcept
{
    const float inputGain = gainFromDb(inputGainDb);
    const float ceilingGain = std::pow(10.0f, ceilingDb * 0.05f);
    const float knee = gainFromDb(ceilingDb - 0.5f);
    const float softRange = std::max(ceilingGain - knee, 0.000001f);

    for (int i = 0; i < numSamples; ++i)
        left[i] *= inputGain;
    if (right != nullptr)
        for (int i = 0; i < numSamples; ++i)
            right[i] *= inputGain;

    std::copy(left, left + numSamples, scratch.getWritePointer(0));
    const float* detectorRight = right != nullptr ? right : left;
    std::copy(detectorRight, detectorRight + numSamples, scratch.getWritePointer(1));

    juce::dsp::AudioBlock<float> block(scratch.getArrayOfWritePointers(), 2, (size_t) numSamples);
    const auto up = oversampler->processSamplesUp(block);
    const float* u0 = up.getChannelPointer(0);
    const float* u1 = up.getChannelPointer(1);

    const float attackCoeff = std::exp(-1.0f / ((float) sampleRate * 0.001f));
    const float releaseCoeff = std::exp(-1.0f / ((float) sampleRate * releaseSeconds));

    const int lookahead = lookaheadSamples;
    const int window = lookahead < 0 ? 1 : std::min(lookahead + 1, ringSize);
    const int delay = lookahead < 0 ? 0 : std::min(lookahead, delaySize - 1);

    for (int i = 0; i < numSamples; ++i)
    {
        float truePeak = 0.0f;
        for (int k = 0; k < 4; ++k)
            truePeak = std::max({ truePeak, std::abs(u0[4 * i + k]), std::abs(u1[4 * i + k]) });

        // Sliding maximum of the true peak over the lookahead window.
        const std::int64_t n = sampleIndex++;
        peakRing[(size_t) (n % ringSize)] = truePeak;
        while (dequeCount > 0 && dequeIndices[(size_t) dequeHead] <= n - window)
        {
            dequeHead = dequeHead + 1 == ringSize ? 0 : dequeHead + 1;
            --dequeCount;
        }
        while (dequeCount > 0
               && peakRing[(size_t) (dequeIndices[(size_t) ((dequeHead + dequeCount - 1) % ringSize)] % ringSize)]
                      <= truePeak)
            --dequeCount;
        dequeIndices[(size_t) ((dequeHead + dequeCount) % ringSize)] = n;
        ++dequeCount;
        const float peak = peakRing[(size_t) (dequeIndices[(size_t) dequeHead] % ringSize)];

        const float peakDb = levelDb(peak, -100.0f);
        const float target = peakDb > ceilingDb ? peakDb - ceilingDb : 0.0f;
        const float coeff = target > gainReductionDb ? attackCoeff : releaseCoeff;
        gainReductionDb = gainReductionDb + (1.0f - coeff) * (target - gainReductionDb);
        const float g = gainFromDb(-gainReductionDb);

        const float x0 = left[i];
        const float x1 = right != nullptr ? right[i] : x0;
        delayLeft[(size_t) delayWriteIndex] = x0;
        delayRight[(size_t) delayWriteIndex] = x1;
        const int readIndex = (delayWriteIndex + delaySize - delay) % delaySize;
        delayWriteIndex = delayWriteIndex + 1 == delaySize ? 0 : delayWriteIndex + 1;

        float y[2] = { delayLeft[(size_t) readIndex] * g, delayRight[(size_t) readIndex] * g };
        for (float& v : y)
        {
            if (! truePeakMode)
            {
                float m = std::abs(v);
                if (m > knee)
                    m = knee + softRange * std::tanh((m - knee) / softRange);
                v = std::copysign(m, v);
            }
            v = std::clamp(v, -ceilingGain, ceilingGain);
        }

        left[i] = y[0];
        if (right != nullptr)
            right[i] = y[1];

        pointSum += gainReductionDb;
        pointCount += 1;
        sampleCounter += 1.0;
        if (sampleCounter >= samplesPerPoint)
        {
            history.write(pointSum / (float) pointCount);
            pointSum = 0.0f;
            pointCount = 0;
            sampleCounter -= samplesPerPoint;
        }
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
    if (resetMomentaryRequested.exchange(false))
    {
        calc.reset();
        momentaryCrestDb.store(noValue);
    }
    if (resetIntegratedRequested.exchange(false))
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

    for (int i = startSample; i < startSample + numSamples; ++i)
    {
        float p = 0.0f;
        for (int ch = 0; ch < numChannels; ++ch)
            p = std::max(p, std::abs(buffer.getReadPointer(ch)[i]));

        calc.pushSample(p);
        integratedPeak = std::max(p, integratedPeak);
        if (p >= integratedGate)
        {
            integratedSumSquares += (double) p * (double) p;
            integratedCount += 1;
        }
    }

    auto crestDb = [](float peak, float rms) {
        return peak > 0.0f && rms > 0.0f ? levelDb(peak, -100.0f) - levelDb(rms, -100.0f) : noValue;
    };

    if (calc.getDequeCount() > 0 && calc.getFilled() > 0)
        momentaryCrestDb.store(crestDb(calc.getPeak(), calc.getRms()));

    if (integratedCount > 0 && integratedPeak > 0.0f)
        integratedCrestDb.store(
            crestDb(integratedPeak, (float) std::sqrt(integratedSumSquares / (double) integratedCount)));
}

//==============================================================================
VantorAudioProcessor::VantorAudioProcessor()
    : AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, "PARAMS", createParameters())
{
    lowLevelThresholdParam = parameters.getRawParameterValue(ParameterIds::lowLevelThreshold);
    lowLevelGainRangeParam = parameters.getRawParameterValue(ParameterIds::lowLevelGainRange);
    lowLevelAttackParam = parameters.getRawParameterValue(ParameterIds::lowLevelAttack);
    lowLevelReleaseParam = parameters.getRawParameterValue(ParameterIds::lowLevelRelease);
    limiterInputGainParam = parameters.getRawParameterValue(ParameterIds::limiterInputGain);
    limiterCeilingParam = parameters.getRawParameterValue(ParameterIds::limiterCeiling);
    limiterReleaseParam = parameters.getRawParameterValue(ParameterIds::limiterRelease);
    limiterModeParam = parameters.getRawParameterValue(ParameterIds::limiterMode);
    limiterLookaheadParam = parameters.getRawParameterValue(ParameterIds::limiterLookahead);
}

VantorAudioProcessor::~VantorAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout VantorAudioProcessor::createParameters()
{
    using Float = juce::AudioParameterFloat;
    using Choice = juce::AudioParameterChoice;

    auto floatParam = [](const char* id, const char* name, float start, float end, float step, float def) {
        return std::make_unique<Float>(juce::ParameterID { id, 0 }, name,
                                       juce::NormalisableRange<float>(start, end, step), def);
    };
    auto choiceParam = [](const char* id, const char* name, juce::StringArray choices, int def) {
        return std::make_unique<Choice>(juce::ParameterID { id, 0 }, name, choices, def);
    };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(floatParam(ParameterIds::lowLevelThreshold, "Low Level Threshold", -48.0f, -12.0f, 0.1f, -48.0f),
               floatParam(ParameterIds::lowLevelGainRange, "Low Level Gain Range", 1.0f, 9.0f, 0.1f, 3.0f),
               floatParam(ParameterIds::lowLevelAttack, "Low Level Attack", 0.25f, 3.0f, 0.01f, 1.0f),
               floatParam(ParameterIds::lowLevelRelease, "Low Level Release", 10.0f, 350.0f, 1.0f, 150.0f),
               floatParam(ParameterIds::limiterInputGain, "Limiter Input Gain", 0.0f, 18.0f, 0.1f, 0.0f),
               choiceParam(ParameterIds::limiterCeiling, "Limiter Ceiling", { "-3.0 dB", "-1.0 dB", "-0.2 dB" }, 1),
               floatParam(ParameterIds::limiterRelease, "Limiter Release", 10.0f, 300.0f, 1.0f, 25.0f),
               choiceParam(ParameterIds::limiterMode, "Limiter Mode", { "True Peak", "Soft Clip" }, 0),
               choiceParam(ParameterIds::limiterLookahead, "Limiter Lookahead", { "On", "Off" }, 0));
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
const juce::String VantorAudioProcessor::getProgramName(int) { return {}; }
void VantorAudioProcessor::changeProgramName(int, const juce::String&) {}
void VantorAudioProcessor::releaseResources() {}

juce::AudioProcessorEditor* VantorAudioProcessor::createEditor()
{
    return new VantorAudioProcessorEditor(*this);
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
    limiter.prepare(effectiveRate, std::max(1, samplesPerBlock));
    crestFactorMeter.prepare(sampleRate);

    lastReportedLatency = limiter.lookaheadSamples;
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

    // The limiter's scratch buffer and oversampler hold at most the block size
    // announced to prepareToPlay; a longer block is processed as consecutive
    // blocks of that size, which gives the same output.
    const int sliceLength = limiter.oversampler != nullptr ? limiter.getMaxBlockSamples() : numSamples;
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

    if (hasAudio)
        inputMeter.process(left, right, numSamples);

    lowLevelStage.thresholdDb = lowLevelThresholdParam->load();
    lowLevelStage.gainRangeDb = std::max(lowLevelGainRangeParam->load(), 0.001f);
    lowLevelStage.attackSeconds = std::max(lowLevelAttackParam->load(), 0.001f);
    lowLevelStage.releaseSeconds = std::max(lowLevelReleaseParam->load() * 0.001f, 0.001f);

    if (hasAudio)
        lowLevelStage.process(left, right, numSamples, isPlaying);

    limiter.inputGainDb = limiterInputGainParam->load();
    limiter.ceilingDb = Limiter::ceilingValuesDb[std::clamp((int) limiterCeilingParam->load(), 0, 2)];
    limiter.releaseSeconds = std::max(limiterReleaseParam->load() * 0.001f, 0.001f);
    limiter.truePeakMode = (int) limiterModeParam->load() == 0;
    limiter.lookaheadOn = (int) limiterLookaheadParam->load() == 0;
    limiter.lookaheadSamples = limiter.lookaheadOn
                                   ? std::clamp((int) std::round((float) limiter.sampleRate * 0.001f), 0,
                                                limiter.maxLookaheadSamples)
                                   : 0;

    if (hasAudio && limiter.oversampler != nullptr)
        limiter.process(left, right, numSamples);

    if (limiter.lookaheadSamples != lastReportedLatency)
    {
        lastReportedLatency = limiter.lookaheadSamples;
        setLatencySamples(lastReportedLatency);
    }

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
    const auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName(parameters.state.getType().toString()))
        return;

    auto tree = juce::ValueTree::fromXml(*xml);
    const juce::Identifier paramType("PARAM"), idKey("id"), valueKey("value");

    for (auto* parameter : getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter&>(*parameter).getParameterID();
        const float current = parameters.getRawParameterValue(id)->load();
        bool hasChild = false;

        for (auto child : tree)
        {
            if (! child.hasType(paramType) || child.getProperty(idKey).toString() != id)
                continue;
            hasChild = true;
            // "nan" and "inf" parse as numbers and would pass the range clamp
            // unharmed; such a value leaves its parameter as it is.
            if (child.hasProperty(valueKey)
                && ! std::isfinite(child.getProperty(valueKey).toString().getDoubleValue()))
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
