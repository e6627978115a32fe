// The processor's fixed answers to the host and its bus rule.
#include "TestHelpers.h"

#include <gtest/gtest.h>

using Set = juce::AudioChannelSet;

// Builds one processor and checks the answers it gives the host without any setup: no MIDI in or
// out, no tail, no latency, one program, an editor, and one stereo bus on each side named "Input"
// and "Output".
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

    // The out-of-range indices -1, 7 and 1000 sit beside the valid index 0. Every program call
    // must ignore the index, so the current program stays 0 and a rename leaves the name empty.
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
        // The wrapper type is read when the processor is built, so it is set just before
        // construction. It is reset to Undefined at once so that processors built later in the
        // same process do not inherit it.
        P::setTypeOfNextNewPlugin(type);
        VantorAudioProcessor p;
        P::setTypeOfNextNewPlugin(P::wrapperType_Undefined);
        SCOPED_TRACE(p.getWrapperTypeDescription(type));
        // The out-of-range indices -1 and 1 must get the same name as index 0.
        for (int index : { -1, 0, 1 })
            EXPECT_EQ(p.getProgramName(index), name);
        EXPECT_EQ(p.getNumPrograms(), 1);
    }
}

// Only a matching mono or stereo pair of buses is accepted, and the layout must have a bus on each
// side.
TEST(ProcessorShell, BusLayoutRule)
{
    struct Case
    {
        Set in, out;
        bool accepted;
    };
    // Each row is one input and one output bus. Disabled sets, LCR and quad are refused even when
    // both sides match. Two discrete channels are refused too, even though they have as many
    // channels as stereo.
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

    // A layout with only an input bus, and below one with only an output bus, must also be
    // refused.
    juce::AudioProcessor::BusesLayout noOutput;
    noOutput.inputBuses.add(Set::stereo());
    EXPECT_FALSE(p.isBusesLayoutSupported(noOutput));

    juce::AudioProcessor::BusesLayout noInput;
    noInput.outputBuses.add(Set::stereo());
    EXPECT_FALSE(p.isBusesLayoutSupported(noInput));
}

// Opening and destroying the editor three times must leave the serialized state byte for byte as
// it was.
TEST(ProcessorShell, EditorOpensAndClosesWithoutTouchingParameters)
{
    VantorAudioProcessor p;
    juce::MemoryBlock before;
    p.getStateInformation(before);
    for (int i = 0; i < 3; ++i)
    {
        // The unique_ptr deletes each editor at the end of its pass, so at most one editor exists
        // at any time.
        std::unique_ptr<juce::AudioProcessorEditor> editor(p.createEditor());
        ASSERT_NE(editor, nullptr);
    }
    juce::MemoryBlock after;
    p.getStateInformation(after);
    EXPECT_EQ(before, after);
}
