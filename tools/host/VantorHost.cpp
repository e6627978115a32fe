// A minimal plug-in host for checking built binaries from the outside.
//
//   vantor-host info PLUGIN [--uri URI] [--then "Parameter Name=normalised"]...
//       Prints the bus layouts accepted, then after one block every parameter
//       (index, name, default, texts, value) and the latency; each --then
//       sets a parameter, runs one more block and prints the latency again.
//   vantor-host process PLUGIN --in IN --out OUT [options]
//       Runs planar float32 audio (channel after channel) through the plug-in.
//       --rate R --block B --channels C   (48000, 512, 2)
//       --stopped                          transport stopped (default playing)
//       --set "Parameter Name=normalised"  before processing, repeatable
//       --state-in FILE / --state-out FILE restore / save the state block
//
//   vantor-host conformance PLUGIN [--uri URI]
//       Runs the host-conformance checks (Conformance.h), prints their table
//       and exits non-zero when one fails.
//
// PLUGIN is a .vst3 bundle or an .lv2 bundle directory.

#include "Conformance.h"
#include "PluginLoader.h"

#include <iostream>

#if JUCE_LINUX
    #include <X11/Xlib.h>
#endif

namespace
{
[[noreturn]] void fail(const juce::String& message)
{
    std::cerr << "vantor-host: " << message << std::endl;
    std::exit(1);
}

juce::String optionValue(const juce::StringArray& args, const juce::String& name, const juce::String& fallback = {})
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

void printLayouts(juce::AudioPluginInstance& plugin)
{
    using Set = juce::AudioChannelSet;
    const std::pair<const char*, Set> layouts[] = { { "mono", Set::mono() }, { "stereo", Set::stereo() } };
    for (const auto& [inName, in] : layouts)
        for (const auto& [outName, out] : layouts)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add(in);
            layout.outputBuses.add(out);
            std::cout << "layout\t" << inName << "->" << outName << "\t"
                      << (plugin.checkBusesLayoutSupported(layout) ? "yes" : "no") << "\n";
        }
}

void printInfo(juce::AudioPluginInstance& plugin)
{
    std::cout << "name\t" << plugin.getName() << "\n";

    for (auto* p : plugin.getParameters())
    {
        const float def = p->getDefaultValue();
        std::cout << "param\t" << p->getParameterIndex() << "\t" << p->getName(1000) << "\t" << def << "\t"
                  << p->getText(def, 1000) << "\t" << p->getText(0.0f, 1000) << "\t" << p->getText(1.0f, 1000) << "\t"
                  << p->getNumSteps() << "\t" << p->getValue() << "\n";
    }
}

// Some wrappers report changes such as the latency through the message loop.
void settleMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
}

juce::AudioBuffer<float> readPlanar(const juce::File& file, int channels)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData(data))
        fail("cannot read " + file.getFullPathName());
    const int frames = (int) (data.getSize() / sizeof(float) / (size_t) channels);
    juce::AudioBuffer<float> audio(channels, frames);
    const auto* samples = static_cast<const float*>(data.getData());
    for (int ch = 0; ch < channels; ++ch)
        audio.copyFrom(ch, 0, samples + (size_t) ch * (size_t) frames, frames);
    return audio;
}

void writePlanar(const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    juce::MemoryOutputStream out;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        out.write(audio.getReadPointer(ch), (size_t) audio.getNumSamples() * sizeof(float));
    if (! file.replaceWithData(out.getData(), out.getDataSize()))
        fail("cannot write " + file.getFullPathName());
}

// "Parameter Name=normalised", as --set and --then give it.
void applyAssignment(juce::AudioPluginInstance& plugin, const juce::String& assignment)
{
    const auto name = assignment.upToLastOccurrenceOf("=", false, false);
    auto* param = findParameter(plugin, name);
    if (param == nullptr)
        fail("no parameter named \"" + name + "\"");
    param->setValueNotifyingHost(assignment.fromLastOccurrenceOf("=", false, false).getFloatValue());
}

juce::StringArray optionValues(const juce::StringArray& args, const juce::String& name)
{
    juce::StringArray values;
    for (int i = 0; i < args.size() - 1; ++i)
        if (args[i] == name)
            values.add(args[i + 1]);
    return values;
}

int run(const juce::StringArray& args)
{
    if (args.size() < 2 || (args[0] != "info" && args[0] != "process" && args[0] != "conformance"))
        fail("usage: vantor-host info|process|conformance PLUGIN [options]");

    if (args[0] == "conformance")
        return runConformance(args[1], optionValue(args, "--uri")) ? 0 : 1;

    const double rate = optionValue(args, "--rate", "48000").getDoubleValue();
    const int block = optionValue(args, "--block", "512").getIntValue();
    const int channels = optionValue(args, "--channels", "2").getIntValue();

    hideUserLv2Folder();
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    juce::String error;
    auto plugin = loadPlugin(formats, args[1], optionValue(args, "--uri"), rate, block, error);
    if (plugin == nullptr)
        fail(error);

    // Hosted instances only ask the plug-in about a layout while inactive.
    plugin->releaseResources();
    if (args[0] == "info")
        printLayouts(*plugin);

    const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add(layout);
    buses.outputBuses.add(layout);
    if (! plugin->setBusesLayout(buses))
        fail("the plug-in refused " + layout.getDescription());

    Transport transport;
    transport.rate = rate;
    transport.playing = ! args.contains("--stopped");
    plugin->setPlayHead(&transport);

    if (const auto stateIn = optionValue(args, "--state-in"); stateIn.isNotEmpty())
    {
        juce::MemoryBlock state;
        juce::File(stateIn).loadFileAsData(state);
        plugin->setStateInformation(state.getData(), (int) state.getSize());
    }

    plugin->prepareToPlay(rate, block);

    // After prepareToPlay: an LV2 instance resets its control ports there.
    for (const auto& assignment : optionValues(args, "--set"))
        applyAssignment(*plugin, assignment);

    juce::MidiBuffer midi;

    if (args[0] == "info")
    {
        // The values are listed after one block: an LV2 plug-in reports the
        // values of a restored state to its host from its processing call.
        juce::AudioBuffer<float> silence(channels, block);
        silence.clear();
        plugin->processBlock(silence, midi);
        settleMessages();
        printInfo(*plugin);
        std::cout << "latency\t" << plugin->getLatencySamples() << "\n";

        for (const auto& assignment : optionValues(args, "--then"))
        {
            applyAssignment(*plugin, assignment);
            silence.clear();
            plugin->processBlock(silence, midi);
            settleMessages();
            std::cout << "latency after " << assignment << "\t" << plugin->getLatencySamples() << "\n";
        }
    }
    else
    {
        auto audio = readPlanar(juce::File(optionValue(args, "--in")), channels);
        for (int start = 0; start < audio.getNumSamples(); start += block)
        {
            const int n = std::min(block, audio.getNumSamples() - start);
            juce::AudioBuffer<float> slice(audio.getArrayOfWritePointers(), channels, start, n);
            plugin->processBlock(slice, midi);
            transport.position += n;
        }
        writePlanar(juce::File(optionValue(args, "--out")), audio);
        settleMessages();
        std::cout << "latency\t" << plugin->getLatencySamples() << "\n";
    }

    if (const auto stateOut = optionValue(args, "--state-out"); stateOut.isNotEmpty())
    {
        juce::MemoryBlock state;
        plugin->getStateInformation(state);
        juce::File(stateOut).replaceWithData(state.getData(), state.getSize());
    }

    plugin->releaseResources();
    return 0;
}

#if JUCE_LINUX
// A host owns the X connection's error policy, and JUCE sets one only for
// its own applications: without a handler Xlib ends the process on the
// first error, such as a window property that a display without a window
// manager does not know. Two copies of JUCE (the host's and the plug-in's)
// talk to X from their own threads, hence the thread support.
int ignoreXError(Display*, XErrorEvent*) { return 0; }
#endif
} // namespace

int main(int argc, char** argv)
{
#if JUCE_LINUX
    XInitThreads();
    XSetErrorHandler(ignoreXError);
#endif
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));
    return run(args);
}
