#include "RenderCommand.h"
#include "SafeFiles.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <unistd.h>

int main(int argc, char* argv[])
{
    // The processor's parameter store starts a timer, which needs JUCE's
    // message manager; nothing here opens a window or needs a display.
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    vantor::render::removeTemporariesOnInterrupt();

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));
    return vantor::render::runCommandLine(args, std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
}
