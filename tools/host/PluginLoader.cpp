/*
 * Finds and instantiates one plug-in through JUCE's format manager, from a VST3 bundle or an LV2
 * bundle directory. For LV2, the wanted URI is either the caller's or the first plug-in in the
 * manifest. The bundle's parent folder is scanned so that URI can be matched, while a VST3 bundle
 * path goes to its format unchanged. The first description found is instantiated at the given rate
 * and block size. hideUserLv2Folder acts on the whole process by changing HOME.
 */
#include "PluginLoader.h"

#include <cstdlib>
#include <unistd.h>

namespace
{
// The URI of the first plug-in that an LV2 bundle's manifest declares.
juce::String firstPluginUri(const juce::File& bundle)
{
    // A line scan, not a Turtle parser: a line starting "a lv2:Plugin" whose previous line starts
    // with "<" yields the text between those angle brackets. Any other manifest layout, or a
    // missing manifest, gives an empty URI.
    juce::StringArray lines;
    lines.addLines(bundle.getChildFile("manifest.ttl").loadFileAsString());
    for (int i = 1; i < lines.size(); ++i)
        if (lines[i].trim().startsWith("a lv2:Plugin") && lines[i - 1].trim().startsWith("<"))
            return lines[i - 1].trim().fromFirstOccurrenceOf("<", false, false).upToFirstOccurrenceOf(">", false, false);
    return {};
}
} // namespace

std::unique_ptr<juce::AudioPluginInstance> loadPlugin(juce::AudioPluginFormatManager& formats,
                                                      const juce::String& path, const juce::String& uri,
                                                      double rate, int block, juce::String& error)
{
    juce::OwnedArray<juce::PluginDescription> found;
    const juce::File file(path);

    for (auto* format : formats.getFormats())
    {
        if (format->getName() == "LV2" && file.getFileExtension() == ".lv2")
        {
            // LV2 hosts look plug-ins up by URI among the bundles of a folder.
            const auto wanted = uri.isNotEmpty() ? uri : firstPluginUri(file);
            const auto uris = format->searchPathsForPlugins(
                juce::FileSearchPath(file.getParentDirectory().getFullPathName()), false, false);
            if (uris.contains(wanted))
                format->findAllTypesForFile(found, wanted);
        }
        else if (format->getName() == "VST3" && file.getFileExtension() == ".vst3")
        {
            format->findAllTypesForFile(found, file.getFullPathName());
        }
    }

    if (found.isEmpty())
    {
        error = "no plug-in found in " + path + (uri.isNotEmpty() ? " with URI " + uri : juce::String());
        return nullptr;
    }

    auto instance = formats.createPluginInstance(*found[0], rate, block, error);
    if (instance == nullptr)
        error = "cannot instantiate " + path + ": " + error;
    return instance;
}

void hideUserLv2Folder()
{
    // JUCE's LV2 hosting always searches ~/.lv2 first; an empty home hides it.
    struct EmptyHome
    {
        char folder[32] = "/tmp/vantor-host-home-XXXXXX";
        EmptyHome()
        {
            if (mkdtemp(folder) != nullptr)
                setenv("HOME", folder, 1);
        }
        ~EmptyHome() { rmdir(folder); }
    };
    // The static object is built on the first call only, so later calls change nothing. rmdir at
    // exit removes the folder only while it is still empty.
    static EmptyHome home;
}

juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName(1000) == name)
            return p;
    return nullptr;
}
