// The threads of a real session at once: the audio thread processing without
// pause (and now and then preparing again), the editor's thread reading the
// meters and raising resets, a host thread saving and restoring state and
// automating parameters, and the message thread running the parameter
// store's timer. Built on its own under
// ThreadSanitizer, which then reports any data race; every build checks that
// no value read across threads is torn and that nothing deadlocks.
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
juce::MemoryBlock stateWith(float normalised)
{
    VantorAudioProcessor source;
    for (auto* param : source.getParameters())
        param->setValueNotifyingHost(normalised);
    juce::MemoryBlock block;
    source.getStateInformation(block);
    return block;
}

// A thread that records what it found wrong instead of asserting, since
// gtest's assertions belong to the test's own thread; the problem is read
// once the thread has been joined.
struct Worker
{
    std::thread thread;
    std::atomic<bool> finished { false };
    std::atomic<bool> failed { false };
    std::string problem;

    template <typename Body>
    void start(const std::atomic<bool>& stop, Body body)
    {
        thread = std::thread([this, &stop, body]() mutable {
            while (! stop && problem.empty())
                body(problem);
            failed = ! problem.empty();
            finished = true;
        });
    }
};
} // namespace

TEST(Threads, AudioMetersStateAndAutomationAtOnce)
{
    VantorAudioProcessor p;
    Transport playHead;
    p.setPlayHead(&playHead);
    p.prepareToPlay(48000.0, 256);
    const juce::MemoryBlock states[] = { stateWith(0.0f), stateWith(1.0f), stateWith(0.5f) };
    const float loosestCeiling = dbToGain(-0.2f);

    std::atomic<bool> stop { false };
    Worker audio, meters, host;
    std::atomic<int> blocks { 0 }, snapshots { 0 }, restores { 0 };

    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    int position = 0;
    audio.start(stop, [&](std::string& problem) {
        // Now and then the host prepares again between blocks, which clears
        // the tracks and results under the readers' eyes.
        if (blocks % 300 == 299)
            p.prepareToPlay(blocks % 600 == 299 ? 96000.0 : 48000.0, 256);
        // Loud and quiet stretches, so that every stage and meter moves.
        const float level = (position / 48000) % 2 == 0 ? 3.0f : 0.002f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                buffer.setSample(ch, i, sine(level, 440.0 + 300.0 * ch, 48000.0, position + i));
        position += 256;
        p.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                if (! (std::abs(buffer.getSample(ch, i)) <= loosestCeiling))
                    problem = "output sample " + std::to_string(buffer.getSample(ch, i));
        ++blocks;
    });

    juce::Random meterRandom(1);
    const auto telemetry = p.getTelemetry(); // all the editor's thread may touch
    meters.start(stop, [&](std::string& problem) {
        // Every point and result must be one the audio thread could have
        // written: a torn float would show up as a value out of range.
        struct Track
        {
            const HistoryTrack& history;
            float largest;
        };
        const Track tracks[] = { { telemetry.inputLevel, 3.0f },
                                 { telemetry.lowLevelBoost, 9.0f },
                                 { telemetry.gainReduction, 60.0f } };
        float points[HistoryTrack::numPoints];
        for (const auto& track : tracks)
        {
            track.history.snapshot(points);
            for (float point : points)
                if (! (point >= 0.0f && point <= track.largest))
                    problem = "history point " + std::to_string(point);
        }
        for (float crest : { telemetry.momentaryCrestDb.load(), telemetry.integratedCrestDb.load() })
            if (! (crest == CrestFactorMeter::noValue || (crest >= -0.01f && crest <= 100.0f)))
                problem = "crest factor " + std::to_string(crest);
        if (meterRandom.nextInt(20) == 0)
            telemetry.resetMomentaryRequested = true;
        if (meterRandom.nextInt(50) == 0)
            telemetry.resetIntegratedRequested = true;
        ++snapshots;
    });

    juce::Random hostRandom(2);
    host.start(stop, [&](std::string& problem) {
        const auto& state = states[hostRandom.nextInt(3)];
        p.setStateInformation(state.getData(), (int) state.getSize());
        juce::MemoryBlock saved;
        p.getStateInformation(saved);
        if (juce::AudioProcessor::getXmlFromBinary(saved.getData(), (int) saved.getSize()) == nullptr)
            problem = "a state saved during processing does not parse";
        for (int k = 0; k < 8; ++k)
            p.getParameters()[hostRandom.nextInt(9)]->setValueNotifyingHost(hostRandom.nextFloat());
        ++restores;
    });

    // The message thread runs the parameter store's timer meanwhile, for
    // three seconds and at least four new preparations.
    const auto start = juce::Time::getMillisecondCounter();
    while ((juce::Time::getMillisecondCounter() < start + 3000 || blocks < 1200)
           && juce::Time::getMillisecondCounter() < start + 120000 && ! (audio.failed || meters.failed || host.failed))
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    stop = true;

    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    while (! (audio.finished && meters.finished && host.finished) && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    if (! (audio.finished && meters.finished && host.finished))
    {
        std::fprintf(stderr, "deadlock: audio %d, meters %d, host %d finished\n", (int) audio.finished,
                     (int) meters.finished, (int) host.finished);
        std::abort();
    }
    for (auto* worker : { &audio, &meters, &host })
        worker->thread.join();

    EXPECT_EQ(audio.problem, "");
    EXPECT_EQ(meters.problem, "");
    EXPECT_EQ(host.problem, "");
    EXPECT_GE(blocks.load(), 1200);
    EXPECT_GT(snapshots.load(), 0);
    EXPECT_GT(restores.load(), 0);

    // Quiet again, the last restore holds and processing carries on cleanly.
    p.setStateInformation(states[1].getData(), (int) states[1].getSize());
    juce::MemoryBlock saved;
    p.getStateInformation(saved);
    EXPECT_EQ(saved, states[1]);
}
