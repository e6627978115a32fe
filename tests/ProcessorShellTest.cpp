// The processor's fixed answers to the host, its bus rule and its nine
// parameters (ranges, defaults, snapping, texts).
#include "TestHelpers.h"

#include <gtest/gtest.h>

using Set = juce::AudioChannelSet;

TEST(ProcessorShell, FixedAnswers)
{
    VantorAudioProcessor p;
    EXPECT_EQ(p.getName(), "Vantor");
    EXPECT_FALSE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_FALSE(p.isMidiEffect());
    EXPECT_EQ(p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE(p.hasEditor());
    EXPECT_EQ(p.getNumPrograms(), 1);
    EXPECT_EQ(p.getLatencySamples(), 0);
    EXPECT_EQ(p.getTotalNumInputChannels(), 2);
    EXPECT_EQ(p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ(p.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");

    for (int index : { -1, 0, 1, 7, 1000 })
    {
        p.setCurrentProgram(index);
        EXPECT_EQ(p.getCurrentProgram(), 0);
        EXPECT_EQ(p.getProgramName(index), "");
        p.changeProgramName(index, "x");
        EXPECT_EQ(p.getProgramName(index), "");
    }
}

// The VST3 names its one program (Steinberg's validator fails an unnamed one);
// every other wrapper keeps it unnamed.
TEST(ProcessorShell, ProgramNameByWrapper)
{
    using P = juce::AudioProcessor;
    const std::pair<P::WrapperType, const char*> cases[] = {
        { P::wrapperType_VST3, "Default" },
        { P::wrapperType_AudioUnit, "" },
        { P::wrapperType_LV2, "" },
        { P::wrapperType_Standalone, "" },
    };
    for (const auto& [type, name] : cases)
    {
        P::setTypeOfNextNewPlugin(type);
        VantorAudioProcessor p;
        P::setTypeOfNextNewPlugin(P::wrapperType_Undefined);
        SCOPED_TRACE(p.getWrapperTypeDescription(type));
        for (int index : { -1, 0, 1 })
            EXPECT_EQ(p.getProgramName(index), name);
        EXPECT_EQ(p.getNumPrograms(), 1);
    }
}

TEST(ProcessorShell, BusLayoutRule)
{
    struct Case
    {
        Set in, out;
        bool accepted;
    };
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::createLCR(), Set::createLCR(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
        { Set::discreteChannels(2), Set::discreteChannels(2), false },
        { Set::discreteChannels(2), Set::stereo(), false },
    };

    VantorAudioProcessor p;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(p.isBusesLayoutSupported(layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    juce::AudioProcessor::BusesLayout noOutput;
    noOutput.inputBuses.add(Set::stereo());
    EXPECT_FALSE(p.isBusesLayoutSupported(noOutput));

    juce::AudioProcessor::BusesLayout noInput;
    noInput.outputBuses.add(Set::stereo());
    EXPECT_FALSE(p.isBusesLayoutSupported(noInput));
}

TEST(ProcessorShell, EditorOpensAndClosesWithoutTouchingParameters)
{
    VantorAudioProcessor p;
    juce::MemoryBlock before;
    p.getStateInformation(before);
    for (int i = 0; i < 3; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(p.createEditor());
        ASSERT_NE(editor, nullptr);
    }
    juce::MemoryBlock after;
    p.getStateInformation(after);
    EXPECT_EQ(before, after);
}

TEST(Parameters, OrderNamesRangesDefaultsAndTexts)
{
    struct Expected
    {
        const char* id;
        const char* name;
        float start, end, step, def;
        const char* defaultText;
    };
    const Expected expected[] = {
        { "LOW_LEVEL_THRESHOLD", "Low Level Threshold", -48, -12, 0.1f, -48, "-48.0" },
        { "LOW_LEVEL_GAIN_RANGE", "Low Level Gain Range", 1, 9, 0.1f, 3, "3.0" },
        { "LOW_LEVEL_ATTACK", "Low Level Attack", 0.25f, 3, 0.01f, 1, "1.00" },
        { "LOW_LEVEL_RELEASE", "Low Level Release", 10, 350, 1, 150, "150" },
        { "LIMITER_INPUT_GAIN", "Limiter Input Gain", 0, 18, 0.1f, 0, "0.0" },
        { "LIMITER_CEILING", "Limiter Ceiling", 0, 2, 1, 1, "-1.0 dB" },
        { "LIMITER_RELEASE", "Limiter Release", 10, 300, 1, 25, "25" },
        { "LIMITER_MODE", "Limiter Mode", 0, 1, 1, 0, "True Peak" },
        { "LIMITER_LOOKAHEAD", "Limiter Lookahead", 0, 1, 1, 0, "On" },
    };

    VantorAudioProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ(params.size(), 9);

    for (int i = 0; i < 9; ++i)
    {
        const auto& e = expected[i];
        auto* param = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
        ASSERT_NE(param, nullptr);
        SCOPED_TRACE(e.id);
        EXPECT_EQ(param->getParameterID(), e.id);
        EXPECT_EQ(param->getName(100), e.name);
        EXPECT_EQ(param->getLabel(), "");
        EXPECT_TRUE(param->isAutomatable());
        EXPECT_FALSE(param->isMetaParameter());
        EXPECT_EQ(param->getVersionHint(), 0);
        const auto& range = param->getNormalisableRange();
        EXPECT_FLOAT_EQ(range.start, e.start);
        EXPECT_FLOAT_EQ(range.end, e.end);
        EXPECT_FLOAT_EQ(range.interval, e.step);
        EXPECT_FLOAT_EQ(range.skew, 1.0f);
        EXPECT_FLOAT_EQ(rawParam(p, e.id), e.def);
        EXPECT_EQ(param->getCurrentValueAsText(), e.defaultText);
    }
}

TEST(Parameters, HostNormalisedValuesSnapAndSelect)
{
    VantorAudioProcessor p;
    auto* ceiling = p.parameters.getParameter("LIMITER_CEILING");
    const std::pair<float, const char*> ceilingCases[] = {
        { 0.0f, "-3.0 dB" }, { 0.24f, "-3.0 dB" }, { 0.26f, "-1.0 dB" }, { 0.5f, "-1.0 dB" }, { 1.0f, "-0.2 dB" }
    };
    for (const auto& [normalised, text] : ceilingCases)
    {
        ceiling->setValueNotifyingHost(normalised);
        EXPECT_EQ(ceiling->getCurrentValueAsText(), text) << normalised;
    }

    auto* threshold = p.parameters.getParameter("LOW_LEVEL_THRESHOLD");
    threshold->setValueNotifyingHost(0.5f);
    EXPECT_FLOAT_EQ(rawParam(p, "LOW_LEVEL_THRESHOLD"), -30.0f);
    threshold->setValueNotifyingHost(threshold->convertTo0to1(-30.04f));
    EXPECT_NEAR(rawParam(p, "LOW_LEVEL_THRESHOLD"), -30.0f, 1e-4f);
    threshold->setValueNotifyingHost(threshold->convertTo0to1(-30.06f));
    EXPECT_NEAR(rawParam(p, "LOW_LEVEL_THRESHOLD"), -30.1f, 1e-4f);

    auto* lookahead = p.parameters.getParameter("LIMITER_LOOKAHEAD");
    lookahead->setValueNotifyingHost(1.0f);
    EXPECT_EQ(lookahead->getCurrentValueAsText(), "Off");
    EXPECT_EQ(rawParam(p, "LIMITER_LOOKAHEAD"), 1.0f);
    lookahead->setValueNotifyingHost(0.0f);
    EXPECT_EQ(lookahead->getCurrentValueAsText(), "On");
    EXPECT_EQ(rawParam(p, "LIMITER_LOOKAHEAD"), 0.0f);
}

TEST(Parameters, TextParsing)
{
    VantorAudioProcessor p;
    auto* release = p.parameters.getParameter("LOW_LEVEL_RELEASE");
    EXPECT_NEAR(release->convertFrom0to1(release->getValueForText("200")), 200.0f, 1e-3f);
    auto* mode = p.parameters.getParameter("LIMITER_MODE");
    EXPECT_EQ(mode->getValueForText("Soft Clip"), 1.0f);
    EXPECT_EQ(mode->getValueForText("True Peak"), 0.0f);
}
