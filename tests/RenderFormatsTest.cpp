// vantor-render's output: the processor's own samples, aligned by the
// latency, in the input's format or the one asked for, quantised with
// dither; the report's figures, the demo clip, the graph and the timeline.
#include "RenderTestSupport.h"
#include "DemoClip.h"
#include "Timeline.h"

// Each case renders generated music with the tool and rebuilds the same audio with a
// VantorAudioProcessor in the test, then requires the two to match exactly, sample for sample,
// with no tolerance at all.
TEST(Render, OutputIsTheProcessorsOwnOutputAlignedByTheLatency)
{
    struct Case
    {
        int channels;
        double rate;
        const char* lookahead;
        bool compensate;
        int expectedLatency;
    };
    // The expected latencies agree with the rate divided by 1000 and truncated: 48000 gives 48 and
    // 44100 gives 44.1, so 44. Lookahead Off gives 0. The last case keeps a latency of 48 but
    // turns compensation off, so its output is compared without a shift.
    const Case cases[] = { { 2, 48000.0, "On", true, 48 },
                           { 1, 44100.0, "On", true, 44 },
                           { 2, 96000.0, "Off", true, 0 },
                           { 2, 48000.0, "On", false, 48 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.channels) + " ch, " + juce::String(c.rate) + " Hz, lookahead " + c.lookahead
                     + (c.compensate ? ", compensated" : ", raw"));
        TempFolder tmp;
        // The extra 123 samples keep the length from being a whole number of 512-sample blocks. At
        // 48 kHz, n = 96123, which is 187 full blocks and a partial one of 379 samples.
        const int n = (int) (2.0 * c.rate) + 123;
        const auto input = testMusic(c.channels, n, c.rate);
        // The input is written at 32 bits. The output keeps the input's depth by default, and a
        // 32-bit render serves as the exact float reference in the dither test, so the sample
        // comparison below can use plain equality.
        writeAudio(tmp / "in.wav", input, c.rate, 32);

        juce::StringArray args { tmp.path("in.wav"), "-o", tmp.path("out.wav"), "--json",
                                 "--set", "Limiter Input Gain=6 dB", "--set", "Low Level Threshold=-30 dB",
                                 "--set", juce::String("Limiter Lookahead=") + c.lookahead };
        // Without compensation, the output starts with the processor's raw delay instead of being
        // shifted back by the latency.
        if (! c.compensate)
            args.add("--no-latency-compensation");
        const auto run = runTool(args);
        ASSERT_EQ(run.status, 0) << run.err;

        // The processor's own output, the transport playing, with enough
        // trailing silence to flush the lookahead.
        VantorAudioProcessor reference;
        Transport playHead;
        reference.setPlayHead(&playHead);
        setParam(reference, "LIMITER_INPUT_GAIN", 6.0f);
        setParam(reference, "LOW_LEVEL_THRESHOLD", -30.0f);
        // The lookahead parameter is set by index: 0 selects On and 1 selects Off, to match the
        // "--set" string given to the tool.
        setParam(reference, "LIMITER_LOOKAHEAD", std::string(c.lookahead) == "On" ? 0.0f : 1.0f);
        reference.prepareToPlay(c.rate, 512);
        // The 200 extra zero samples let the comparison read expected[i + offset] up to n - 1 +
        // latency without running off the buffer. The last latency samples of the output therefore
        // come from flushing the lookahead with silence.
        auto expected = makeBuffer(c.channels, n + 200, [&](int ch, int i) { return i < n ? input.getSample(ch, i) : 0.0f; });
        processInBlocks(reference, expected, 512);
        // The latency is read only after prepareToPlay and processing, once the rate and the
        // lookahead setting have taken effect.
        const int latency = reference.getLatencySamples();
        ASSERT_EQ(latency, c.expectedLatency);

        const auto output = readAudio(tmp / "out.wav");
        ASSERT_EQ(output.getNumChannels(), c.channels);
        // Both modes keep the input's length n. The compensated output drops the first latency
        // samples and takes its tail from the silence that flushes the lookahead.
        ASSERT_EQ(output.getNumSamples(), n);
        // With compensation, output[i] must equal expected[i + latency]. At 48 kHz with lookahead
        // On, output sample 0 is reference sample 48. The raw mode compares index for index.
        const int offset = c.compensate ? latency : 0;
        int mismatches = 0;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < n; ++i)
                mismatches += output.getSample(ch, i) != expected.getSample(ch, i + offset);
        EXPECT_EQ(mismatches, 0);

        const auto report = firstFile(run);
        EXPECT_EQ((int) report["latency"]["samples"], latency);
        // The report must also say whether the shift was applied, so the raw case is not mistaken
        // for a compensated one.
        EXPECT_EQ((bool) report["latency"]["compensated"], c.compensate);
        EXPECT_GT((double) report["gainReductionDb"]["max"], 1.0);
        EXPECT_GT((double) report["lowLevelBoostDb"]["max"], 1.0) << "the boost needs the transport playing";
        // The crest factor in the report is checked against the reference processor's own meter
        // after the same audio. The 0.1 dB tolerance allows for how the report rounds the figure.
        EXPECT_NEAR((double) report["crestFactorDb"]["integrated"], reference.crestFactorMeter.integratedCrestDb.load(), 0.1);
    }
}

TEST(Render, ReportMeasuresLevelsAndLoudness)
{
    // A -20 dBFS 997 Hz sine lies below the ceiling and above the low-level
    // threshold, so it passes unchanged: -20 LUFS on two channels, -23 LUFS on
    // one.
    struct Case
    {
        int channels;
        double loudness;
    };
    // The mono figure is 3.01 dB lower because the loudness sums the power of the channels. Two
    // equal channels carry twice the power, and 10 * log10(2) = 3.01 dB.
    for (const auto& c : { Case { 2, -20.0 }, Case { 1, -23.01 } })
    {
        TempFolder tmp;
        const double rate = 48000.0;
        // An amplitude of 0.1 is -20 dBFS. Five seconds at 48 kHz gives 240000 samples per
        // channel.
        writeAudio(tmp / "sine.wav", makeBuffer(c.channels, 5 * 48000, [&](int, int i) { return sine(0.1, 997.0, rate, i); }),
                   rate, 32);
        // Without -o, the tool names the output after the input and writes it in the same folder.
        const auto run = runTool({ tmp.path("sine.wav"), "--json" });
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE((tmp / "sine-vantor.wav").existsAsFile()) << "default output beside the input";

        const auto report = firstFile(run);
        // The same three figures are checked on both sides. A signal that passes unchanged must
        // read the same before and after processing.
        for (const char* side : { "input", "output" })
        {
            SCOPED_TRACE(juce::String(c.channels) + " channels, " + side);
            EXPECT_NEAR((double) report[side]["samplePeakDbfs"], -20.0, 0.02);
            EXPECT_NEAR((double) report[side]["truePeakDbtp"], -20.0, 0.1);
            EXPECT_NEAR((double) report[side]["integratedLoudnessLufs"], c.loudness, 0.1);
        }
    }
}

TEST(Render, OutputKeepsFormatRateAndBitDepthByDefault)
{
    struct Case
    {
        const char* name;
        int channels;
        double rate;
        int bits;
    };
    // The cases cover WAV, both AIFF extensions and FLAC, at several rates, channel counts and
    // depths. The only 32-bit case is WAV, which checks that a float file stays float.
    const Case cases[] = { { "a.wav", 2, 44100.0, 16 }, { "b.wav", 1, 96000.0, 24 }, { "c.wav", 2, 48000.0, 32 },
                           { "d.aiff", 2, 48000.0, 16 }, { "e.aif", 1, 44100.0, 24 }, { "f.flac", 2, 48000.0, 16 },
                           { "g.flac", 1, 88200.0, 24 } };
    for (const auto& c : cases)
    {
        TempFolder tmp;
        writeAudio(tmp / c.name, testMusic(c.channels, 3000, c.rate), c.rate, c.bits);
        // An -o ending in "/" is a folder. The output keeps the input's file name inside it, which
        // the reader on the next lines relies on.
        const auto run = runTool({ tmp.path(c.name), "-o", tmp.dir.getFullPathName() + "/out/" });
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;

        const auto in = openReader(tmp / c.name);
        const auto out = openReader(tmp.dir.getChildFile("out").getChildFile(c.name));
        ASSERT_NE(out, nullptr) << c.name;
        EXPECT_EQ(out->getFormatName(), in->getFormatName()) << c.name;
        EXPECT_EQ(out->numChannels, in->numChannels) << c.name;
        EXPECT_EQ(out->sampleRate, in->sampleRate) << c.name;
        EXPECT_EQ(out->bitsPerSample, in->bitsPerSample) << c.name;
        EXPECT_EQ(out->usesFloatingPointData, in->usesFloatingPointData) << c.name;
        // The length must match too, so keeping the format must not pad or trim the audio.
        EXPECT_EQ(out->lengthInSamples, in->lengthInSamples) << c.name;
    }

    // The extension of -o picks the format, --bit-depth the depth.
    TempFolder tmp;
    writeAudio(tmp / "in.wav", testMusic(2, 3000, 44100.0), 44100.0, 16);
    ASSERT_EQ(runTool({ tmp.path("in.wav"), "-o", tmp.path("out.flac"), "--bit-depth", "24" }).status, 0);
    const auto out = openReader(tmp / "out.flac");
    ASSERT_NE(out, nullptr);
    // "FLAC file" is the format name the JUCE reader reports. It confirms that the .flac extension
    // chose the format even though the input was WAV.
    EXPECT_EQ(out->getFormatName(), "FLAC file");
    EXPECT_EQ(out->bitsPerSample, 24u);
}

TEST(Render, IntegerOutputIsExactlyQuantisedWithTpdfDither)
{
    TempFolder tmp;
    const double rate = 48000.0;
    const int n = 2 * 48000;
    writeAudio(tmp / "in.wav", testMusic(2, n, rate), rate, 32);
    // Four renders of one input are made: 32-bit as the exact reference, 16-bit rounded without
    // dither, 16-bit with the default dither, and the same dithered render again through the short
    // option -b in a separate run.
    const std::pair<const char*, juce::StringArray> renders[] = { { "float.wav", { "--bit-depth", "32" } },
                                                                  { "round.wav", { "--bit-depth", "16", "--no-dither" } },
                                                                  { "dither.wav", { "--bit-depth", "16" } },
                                                                  { "again.wav", { "-b", "16" } } };
    for (const auto& [name, options] : renders)
    {
        juce::StringArray args { tmp.path("in.wav"), "-o", tmp.path(name) };
        args.addArray(options);
        const auto run = runTool(args);
        ASSERT_EQ(run.status, 0) << name << ": " << run.err;
    }

    const auto reference = readAudio(tmp / "float.wav");
    // readCodes gives the integer sample codes per channel, so the checks work in 16-bit steps
    // (LSBs) rather than in floats.
    const auto rounded = readCodes(tmp / "round.wav");
    const auto dithered = readCodes(tmp / "dither.wav");
    ASSERT_EQ(reference.getNumSamples(), n);

    double sum = 0.0, sumSquares = 0.0;
    int differFromRounding = 0;
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < n; ++i)
        {
            // This is the reference sample in 16-bit LSB units. For example, 0.25 × 32768 =
            // 8192.0.
            const double exact = reference.getSample(ch, i) * 32768.0;
            // Plain rounding must be floor(x + 0.5), so halves always go up: 2.5 gives 3 and -2.5
            // gives -2.
            ASSERT_EQ(rounded[(size_t) ch][(size_t) i], (int) std::floor(exact + 0.5)) << "sample " << i;
            const double error = dithered[(size_t) ch][(size_t) i] - exact;
            // Triangular dither spans up to ±1 LSB before rounding, and rounding adds up to 0.5
            // more, so no dithered code may stray more than 1.5 LSB from the exact value.
            ASSERT_LE(std::abs(error), 1.5) << "sample " << i;
            sum += error;
            sumSquares += error * error;
            differFromRounding += dithered[(size_t) ch][(size_t) i] != rounded[(size_t) ch][(size_t) i];
        }
    }
    // Rounding error (1/12 LSB^2) plus triangular dither (1/6 LSB^2).
    const double count = 2.0 * n;
    // A mean error near zero shows the dither adds noise without a DC offset. The 0.02 LSB
    // tolerance is small next to the 0.25 LSB² variance.
    EXPECT_NEAR(sum / count, 0.0, 0.02);
    EXPECT_NEAR(sumSquares / count, 0.25, 0.02);
    // The threshold n/4 is one eighth of the 2n samples counted. Dither that changes almost no
    // codes would fail here.
    EXPECT_GT(differFromRounding, n / 4);
    // again.wav comes from a separate process using the short option. Equal codes show the dither
    // sequence repeats from run to run.
    EXPECT_TRUE(readCodes(tmp / "again.wav") == dithered) << "the dither is the same on every run";
}

TEST(Render, DemoClipIsDeterministicAndShowsEveryStage)
{
    const auto clip = makeDemoClip();
    const auto again = makeDemoClip();
    ASSERT_EQ(clip.getNumChannels(), 2);
    // demoSampleRate × 6 samples is the least that fills the six-second graph.
    EXPECT_GE(clip.getNumSamples(), (int) (6.0 * demoSampleRate)) << "fills the six-second graph";
    for (int ch = 0; ch < 2; ++ch)
        ASSERT_EQ(std::memcmp(clip.getReadPointer(ch), again.getReadPointer(ch), sizeof(float) * (size_t) clip.getNumSamples()), 0);

    TempFolder tmp;
    ASSERT_EQ(runTool({ "--make-demo", tmp.path("demo.wav") }).status, 0);
    const auto run = runTool({ tmp.path("demo.wav"), "--json", "--graph", tmp.path("demo.png") });
    ASSERT_EQ(run.status, 0) << run.err;
    const auto report = firstFile(run);
    // A true peak more than 1 dB above the sample peak shows the clip has strong peaks between
    // samples.
    EXPECT_GT((double) report["input"]["truePeakDbtp"], (double) report["input"]["samplePeakDbfs"] + 1.0)
        << "inter-sample peaks";
    EXPECT_GT((double) report["gainReductionDb"]["max"], 2.0) << "loud passages";
    EXPECT_GT((double) report["lowLevelBoostDb"]["max"], 2.0) << "quiet passages";

    // The graph: the plug-in window itself, with the yellow gain-reduction
    // trace hanging below the top of its graph and the red boost trace above
    // the bottom, and the crest readouts refreshed while it watched.
    const auto image = juce::ImageFileFormat::loadFrom(tmp / "demo.png");
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 900);
    EXPECT_EQ(image.getHeight(), 600);
    // The rectangle is x 238, y 75, width 535 and height 290 in the 900 × 600 window image. The
    // pixel scan below stays inside it.
    const juce::Rectangle<int> graph(238, 75, 535, 290);
    int yellowBelowTop = 0, redAboveBottom = 0;
    for (int y = graph.getY(); y < graph.getBottom(); ++y)
    {
        for (int x = graph.getX(); x < graph.getRight(); ++x)
        {
            const auto pixel = image.getPixelAt(x, y);
            // Yellow means strong red and green with little blue. Only rows more than 10 px below
            // the graph's top count, so a trace lying along the top edge does not pass.
            yellowBelowTop += y > graph.getY() + 10 && pixel.getRed() > 200 && pixel.getGreen() > 200 && pixel.getBlue() < 60;
            // Pure red pixels count only if they are more than 10 px above the bottom edge, so the
            // boost trace must rise off its baseline.
            redAboveBottom += y < graph.getBottom() - 10 && pixel.getRed() > 200 && pixel.getGreen() < 40 && pixel.getBlue() < 40;
        }
    }
    EXPECT_GT(yellowBelowTop, 20);
    EXPECT_GT(redAboveBottom, 20);
}

TEST(Render, OddButValidFormatsRenderAndKeepTheirSamples)
{
    TempFolder tmp;
    const int n = 9600;
    const auto music = testMusic(1, n, 48000.0);
    std::vector<std::int64_t> codes12, codes16;
    std::vector<double> wide;
    for (int i = 0; i < n; ++i)
    {
        // Each sample becomes a 12-bit code, then moves into the top of a 16-bit word with × 16.
        // For example, 0.5 × 2047 = 1023.5, which rounds to 1024 and becomes 16384. Both vectors
        // get identical words.
        const auto code = (std::int64_t) std::lround(music.getSample(0, i) * 2047.0);
        codes12.push_back(code * 16);
        codes16.push_back(code * 16);
        wide.push_back(music.getSample(0, i));
    }
    auto put = [&](const char* name, const juce::MemoryBlock& bytes) { (tmp / name).replaceWithData(bytes.getData(), bytes.getSize()); };
    put("twelve.wav", wavFile({ 1, 1, 48000, 12, 2 }, packed(codes12, 2, false)));
    put("sixteen.wav", wavFile({ 1, 1, 48000, 16, 2 }, packed(codes16, 2, false)));
    put("double.wav", wavFile({ 3, 1, 48000, 64, 8 }, packedFloats(wide, false)));
    // The streamed file is built from the same 16-bit data with 0xFFFFFFFF as an extra header
    // argument. Its case expects n samples back all the same.
    put("streamed.wav", wavFile({ 1, 1, 48000, 16, 2 }, 0xFFFFFFFF, packed(codes16, 2, false)));
    put("float.aifc", aiffFile(1, (std::uint32_t) n, 32, 48000.0, packedFloats(std::vector<float>(wide.begin(), wide.end()), true), "fl32"));

    struct Case
    {
        const char* input;
        const char* output;
        juce::StringArray options;
        const char* format;
        const char* note;
    };
    // The format strings and notes are the report's exact wording. Only the FLAC case has a note,
    // because FLAC has no float format and the tool falls back to 24 bit with dither.
    const Case cases[] = {
        { "twelve.wav", "twelve-out.wav", {}, "WAV, mono, 48000 Hz, 12 bit in 16, TPDF dither", "" },
        { "twelve.wav", "twelve-float.wav", { "-b", "32f" }, "WAV, mono, 48000 Hz, 32 bit float", "" },
        { "sixteen.wav", "sixteen-float.wav", { "-b", "32f" }, "WAV, mono, 48000 Hz, 32 bit float", "" },
        { "double.wav", "double-out.wav", {}, "WAV, mono, 48000 Hz, 64 bit float", "" },
        { "double.wav", "double-int.wav", { "-b", "32i" }, "WAV, mono, 48000 Hz, 32 bit, TPDF dither", "" },
        { "streamed.wav", "streamed-out.wav", {}, "WAV, mono, 48000 Hz, 16 bit, TPDF dither", "" },
        { "float.aifc", "float-out.aifc", {}, "AIFF-C, mono, 48000 Hz, 32 bit float", "" },
        { "float.aifc", "float-out.flac", {}, "FLAC, mono, 48000 Hz, 24 bit, TPDF dither",
          "FLAC cannot hold the input's 32 bit float samples: written as 24 bit" },
    };
    for (const auto& c : cases)
    {
        juce::StringArray args { tmp.path(c.input), "-o", tmp.path(c.output), "--json" };
        args.addArray(c.options);
        const auto run = runTool(args);
        ASSERT_EQ(run.status, 0) << c.output << ": " << run.err;
        const auto report = firstFile(run);
        EXPECT_EQ(report["output"]["format"].toString(), juce::String(c.format)) << c.output;
        EXPECT_EQ(report["output"]["formatNote"].toString(), juce::String(c.note)) << c.output;
        // Every case must keep n samples, both in the report and in the file read back below.
        EXPECT_EQ((int) report["samples"], n) << c.output;
        InputFile written;
        juce::String error;
        ASSERT_TRUE(openInput(tmp / c.output, written, error)) << c.output << ": " << error;
        EXPECT_EQ(written.reader->lengthInSamples, n) << c.output;
    }
    // Twelve significant bits read as the same values as the 16-bit file
    // with its low bits clear, so both render to the same audio.
    EXPECT_TRUE(contentsOf(tmp / "twelve-float.wav") == contentsOf(tmp / "sixteen-float.wav"));
    // A failed input is named as the input.
    put("huge.aiff", aiffFile(2, 0x80000000u, 16, 44100.0, std::vector<char>(400)));
    const auto run = runTool({ tmp.path("huge.aiff"), "-o", tmp.path("huge-out.wav") });
    // Status 1 marks a failed file. The option checks in the lossy tests expect 2.
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(juce::String(run.err).contains("huge.aiff: truncated: the header promises 2147483648 samples")) << run.err;
}

TEST(Render, TheReportSaysWhenTruePeaksPassTheCeiling)
{
    TempFolder tmp;
    ASSERT_EQ(runTool({ "--make-demo", tmp.path("demo.wav") }).status, 0);
    const auto json = runTool({ tmp.path("demo.wav"), "-o", tmp.path("a.wav"), "--json" });
    ASSERT_EQ(json.status, 0) << json.err;
    const auto output = firstFile(json)["output"];
    const double over = (double) output["truePeakOverCeilingDb"];
    // The demo is rendered with the default ceiling, which the report gives as -1 dB.
    EXPECT_EQ((double) output["ceilingDb"], -1.0);
    EXPECT_GT(over, 0.5) << "the demo's bright peaks pass the ceiling between samples";
    // The amount over the ceiling is the true peak minus the ceiling. A true peak of -0.2 dBTP is
    // 0.8 dB over. The 0.011 tolerance allows for rounding to two decimals.
    EXPECT_NEAR(over, (double) output["truePeakDbtp"] + 1.0, 0.011);
    EXPECT_LE((double) output["samplePeakDbfs"], -1.0) << "sample peaks stay within it";

    const auto text = runTool({ tmp.path("demo.wav"), "-o", tmp.path("b.wav") });
    // The text report prints the same figure to two decimals, so it is built with
    // juce::String(over, 2).
    EXPECT_TRUE(juce::String(text.out).contains("output true peak " + juce::String(over, 2) + " dB over the -1.0 dB ceiling"))
        << text.out;

    // A quiet file says nothing of the kind.
    writeAudio(tmp / "quiet.wav", makeBuffer(2, 4800, [](int, int i) { return sine(0.1, 997.0, 48000.0, i); }), 48000.0, 24);
    const auto quiet = runTool({ tmp.path("quiet.wav"), "--json" });
    // Below the ceiling, the figure is 0, not negative. A -20 dBTP sine would otherwise give -20 -
    // (-1) = -19.
    EXPECT_EQ((double) firstFile(quiet)["output"]["truePeakOverCeilingDb"], 0.0);
}

TEST(Render, TimelinesAreOnePicturePerFile)
{
    TempFolder tmp;
    writeAudio(tmp / "a.wav", testMusic(2, 48000, 48000.0), 48000.0, 24);
    writeAudio(tmp / "b.wav", testMusic(1, 30000, 44100.0), 44100.0, 16);
    writeAudio(tmp / "b.flac", testMusic(1, 30000, 44100.0), 44100.0, 16);

    auto isTimeline = [](const juce::File& file) {
        const auto image = juce::ImageFileFormat::loadFrom(file);
        // The size alone identifies a timeline picture. A file that fails to load has zero size
        // and fails too.
        return image.getWidth() == Timeline::imageWidth && image.getHeight() == Timeline::imageHeight;
    };
    const auto one = runTool({ tmp.path("a.wav"), "-o", tmp.path("a-out.wav"), "--timeline", tmp.path("a.png"),
                               "--target-lufs", "-16", "--json" });
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_TRUE(isTimeline(tmp / "a.png"));
    EXPECT_EQ(firstFile(one)["timeline"].toString(), (tmp / "a.png").getFullPathName());

    // With several inputs, a --timeline ending in "/" is a folder, and each picture takes its
    // input's base name with .png.
    const auto several = runTool({ tmp.path("a.wav"), tmp.path("b.wav"), "-o", tmp.path("out/"), "--timeline",
                                   tmp.path("pictures/") });
    ASSERT_EQ(several.status, 0) << several.err;
    EXPECT_TRUE(isTimeline(tmp / "pictures/a.png"));
    EXPECT_TRUE(isTimeline(tmp / "pictures/b.png"));

    // b.wav and b.flac would draw the same picture: the second is refused.
    const auto clash = runTool({ tmp.path("b.wav"), tmp.path("b.flac"), "-o", tmp.path("out2/"), "--timeline",
                                 tmp.path("pictures2/") });
    EXPECT_EQ(clash.status, 1);
    EXPECT_TRUE(juce::String(clash.err).contains("pictures2/b.png: is already the output of")) << clash.err;
    // The clash is found before any audio is written, so even the second output is missing.
    EXPECT_FALSE((tmp / "out2/b.flac").exists());
    // A timeline path that is the input itself is refused with status 1.
    EXPECT_EQ(runTool({ tmp.path("a.wav"), "--timeline", tmp.path("a.wav") }).status, 1);
}
