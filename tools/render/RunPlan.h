#pragma once

#include "RenderTypes.h"

#include <limits>
#include <optional>

namespace vantor::render
{
// The command line as given, before anything is read or checked.
struct CommandLine
{
    juce::StringArray inputs;
    juce::StringArray settings; // --set texts
    juce::String output, preset, savePreset, graph, timeline, makeDemo, manifest;
    std::optional<SampleFormat> samples;
    std::optional<int> bitrateKbps;
    juce::String format; // --format: the extension of the files written into a folder, with its dot
    std::optional<double> targetLufs, maxTruePeakDb;
    bool album = false;
    int manifestFirstLine = 1, manifestLastLine = std::numeric_limits<int>::max();
    int jobs = 0;
    bool dither = true;
    bool compensateLatency = true;
    bool json = false;
    bool listParameters = false;
    bool help = false;
    bool version = false;
};

// On failure returns false with a one-line reason in error.
bool parseCommandLine(const juce::StringArray& args, CommandLine& cl, juce::String& error);

// A job of the run with the reason it must not start, if there is one (its
// output clashes with another file of the run, its folder cannot be made).
struct PlannedJob
{
    RenderJob job;
    juce::String planError;
};

// Everything a run will do, made and checked before anything is rendered:
// the run-wide options once, the jobs with every file each writes.
struct RunPlan
{
    RenderOptions options;
    std::vector<PlannedJob> jobs;
    juce::File savePreset; // none when it is the default File()
    bool album = false;
    bool json = false;
    int filesAtOnce = 1;
    // A share of a manifest (--manifest-lines) may hold no job: the run then
    // does nothing and succeeds.
    bool isEmptyShare = false;
};

// Reads the preset, the --set values and the manifest, checks how the
// options combine and plans every job's outputs. Every output is known before
// anything is written: none may be a file the run reads (any input, the
// preset) or another job's output, by the identity of the file, whatever the
// spelling of its path. On failure returns false with a one-line reason: the
// command line cannot be run as given.
bool makePlan(const CommandLine& cl, RunPlan& plan, juce::String& error);
} // namespace vantor::render
