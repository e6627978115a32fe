#pragma once

#include <cstddef>
#include <functional>

namespace vantor::render
{
// Runs work(i) for every i below count on at most `threads` threads, the
// calling thread one of them, and returns when all are done. A single piece
// of work always runs on the calling thread: a render that draws the
// plug-in's editor must stay on JUCE's message thread.
void forEachInParallel(std::size_t count, int threads, const std::function<void(std::size_t)>& work);

// Files processed at once: as many as asked (0: one per core), at most 64.
// Beyond a few dozen nothing is gained, and every open output takes one of
// the interrupt handler's fixed slots.
int filesAtOnce(int requested);
} // namespace vantor::render
