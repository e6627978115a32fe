#pragma once

#include "RenderTypes.h"

#include <atomic>

namespace vantor::render
{
// Runs the processor over one file, transport playing throughout, and writes
// the output (and the pictures) through temporary files that replace the
// targets only when everything succeeded. progress, when given, goes from 0
// to 1.
// With a delivery goal the file is searched first (analysis passes that
// write nothing) and written only when the goal can be met.
RenderResult renderFile(const RenderJob& job, const RenderOptions& options, std::atomic<float>* progress = nullptr);

// --album: one choice of settings for every song, on their joint loudness;
// each song's true peak stays within the limit. Nothing is written when the
// goal cannot be met, nor when one song cannot be rendered. progress, when
// given, holds one value per song going from 0 to 1.
AlbumResult renderAlbum(const std::vector<RenderJob>& jobs, const RenderOptions& options, int parallelJobs,
                        std::atomic<float>* progress = nullptr);

// The settings a search chose, on top of the given ones, for a preset.
ProcessorSettings chosenSettings(const ProcessorSettings& base, const LoudnessSettings& chosen);
} // namespace vantor::render
