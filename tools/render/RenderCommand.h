#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

namespace vantor::render
{
// Exit statuses: 0 all went well, 1 a file could not be rendered or written,
// 2 the command line itself is wrong (option, parameter, value, preset).
enum ExitStatus
{
    exitSuccess = 0,
    exitFileFailed = 1,
    exitBadCommandLine = 2
};

// The whole vantor-render program without its process: args exclude the
// program name. The report goes to out, problems (one line each) and the
// progress bar to err.
int runCommandLine(const juce::StringArray& args, std::ostream& out, std::ostream& err, bool showProgress);

juce::String usageText();
} // namespace vantor::render
