// The lossy codec layer: each codec's files decode as long as their input and
// aligned with it (by our reader and by the ffmpeg command), at the rate the
// codec holds; tags carry over; bit rates a codec cannot take are refused;
// files that are not audio but name other files are refused without those
// being opened.
#include "LossyFiles.h"
#include "RenderTestSupport.h"

#include <sys/stat.h>

namespace
{
// Music-like and band-limited (below 6 kHz), defined by time so that it can
// be drawn at any rate: the reference for a file encoded at another.
float bandLimitedMusic(int ch, double t)
{
    // The swell runs from 0.1 to 1.0 at 1.3 Hz. The peak is therefore at most 0.3 * (1 + 0.5 +
    // 0.25) = 0.525, so no sample clips before encoding.
    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
    const double swell = 0.55 + 0.45 * std::sin(twoPi * 1.3 * t);
    // Each channel shifts the phase of two partials (by ch and 0.3 * ch), so a stereo file's
    // channels differ. The highest partial, 5432.1 Hz, sits below half of the lowest rate in the
    // cases (32 kHz).
    return (float) (0.3 * swell
                    * (std::sin(twoPi * 220.5 * t + ch) + 0.5 * std::sin(twoPi * 1234.5 * t)
                       + 0.25 * std::sin(twoPi * 5432.1 * t + 0.3 * ch)));
}

juce::AudioBuffer<float> musicAt(int channels, double seconds, double rate)
{
    // Sample i is drawn at time i / rate, so the same signal comes out at every rate. The length
    // is rounded: 2.3456789 s at 44100 Hz gives 103444 samples.
    return makeBuffer(channels, (int) std::llround(seconds * rate), [&](int ch, int i) { return bandLimitedMusic(ch, i / rate); });
}

// The lag (within +/-maxLag) at which b best matches a, and how well
// (normalised correlation over the middle of a).
std::pair<int, double> bestLag(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int maxLag = 400)
{
    // Only the middle half of a is compared. This keeps codec priming and the ends out of the sum,
    // and with long buffers every lag up to maxLag still finds samples in b.
    const int from = a.getNumSamples() / 4, to = 3 * a.getNumSamples() / 4;
    // Starts below -1, the least a normalised correlation can be, so the first lag tried is always
    // taken.
    std::pair<int, double> best { 0, -2.0 };
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (int i = from; i < to; ++i)
        {
            const int j = i + lag;
            // Where the shifted index falls off b, those samples are left out rather than counted
            // as zero.
            if (j < 0 || j >= b.getNumSamples())
                continue;
            // Only channel 0 is compared.
            const double x = a.getSample(0, i), y = b.getSample(0, j);
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
        // The tiny constant keeps a silent stretch (aa or bb zero) from dividing by zero.
        const double r = ab / std::sqrt(aa * bb + 1e-30);
        // Strict comparison keeps the earliest, most negative lag on a tie.
        if (r > best.second)
            best = { lag, r };
    }
    return best;
}

juce::AudioBuffer<float> readAll(InputFile& input)
{
    // Assumes openInput succeeded and set a reader.
    auto& reader = *input.reader;
    juce::AudioBuffer<float> audio((int) reader.numChannels, (int) reader.lengthInSamples);
    // In blocks, as the renderer reads.
    for (int at = 0; at < audio.getNumSamples(); at += 4096)
    {
        // The last block is shorter: 103444 samples make 25 full blocks and then 1044.
        const int n = std::min(4096, audio.getNumSamples() - at);
        // Reads n samples from reader position at into the same offset of the buffer, taking both
        // left and right channels.
        EXPECT_TRUE(reader.read(&audio, at, n, at, true, true));
    }
    return audio;
}

bool encode(const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, const Tags& tags,
            OutputFormat& format, std::optional<int> bitrate = {})
{
    juce::String error;
    // The bit depth is left as nullopt, since a lossy file refuses one (see the last test below).
    // The bit rate passes through as given.
    if (! chooseOutputFormat(file, { 32, 32, true }, rate, audio.getNumChannels(), std::nullopt, bitrate, format, error))
    {
        ADD_FAILURE() << error;
        return false;
    }
    // A juce::FileOutputStream appends to an existing file, so the old file is removed to start
    // each encode from nothing.
    file.deleteFile();
    auto writer = createWriter(format, std::make_unique<juce::FileOutputStream>(file), rate, audio.getNumChannels(), {},
                               tags, error);
    if (writer == nullptr)
    {
        ADD_FAILURE() << error;
        return false;
    }
    EXPECT_TRUE(writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()));
    // The encoder's problems are only known once it is closed; an empty string means success.
    const auto problem = closeWriter(writer);
    EXPECT_TRUE(problem.isEmpty()) << problem;
    return problem.isEmpty();
}

// The ffmpeg command's decoding of a file; empty when ffmpeg is not
// installed.
juce::AudioBuffer<float> decodeWithFfmpeg(const juce::File& file)
{
    const auto wav = decodedByFfmpeg(file);
    // A default File is how decodedByFfmpeg signals that ffmpeg is absent. The empty buffer then
    // lets the caller skip the comparison.
    return wav == juce::File() ? juce::AudioBuffer<float>() : readAudio(wav);
}
} // namespace

TEST(LossyFiles, EachCodecDecodesAsLongAsItsInputAndAlignedAtTheRateItHolds)
{
    struct Case
    {
        const char* name;
        double rate;
        int channels;
        int encodedRate;
    };
    // Each row gives a file name, the input rate, the channel count and the rate the codec is
    // expected to hold. For example, b.mp3 at 96000 Hz is held at 48000, c.mp3 at 22050 Hz is
    // raised to 32000, and Opus always holds 48000.
    const Case cases[] = {
        { "a.mp3", 44100.0, 2, 44100 }, { "b.mp3", 96000.0, 2, 48000 }, { "c.mp3", 22050.0, 1, 32000 },
        { "d.m4a", 48000.0, 2, 48000 }, { "e.m4a", 44100.0, 1, 44100 }, { "f.opus", 44100.0, 2, 48000 },
        { "g.opus", 48000.0, 1, 48000 }, { "h.ogg", 44100.0, 2, 44100 }, { "i.ogg", 96000.0, 2, 48000 },
        { "j.ogg", 44100.0, 1, 44100 },
    };
    TempFolder tmp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.name) + " from " + juce::String(c.rate) + " Hz");
        // An odd length: no codec's frame divides it.
        const double seconds = 2.3456789;
        const auto input = musicAt(c.channels, seconds, c.rate);
        const auto file = tmp / c.name;
        OutputFormat format;
        ASSERT_TRUE(encode(file, input, c.rate, {}, format));
        // The note is expected exactly when the rate had to be converted. There is none for a.mp3
        // (44100 kept) and one for b.mp3 (96000 to 48000).
        EXPECT_EQ(format.encodedRate, c.encodedRate);
        EXPECT_EQ(format.note.isNotEmpty(), c.encodedRate != (int) c.rate) << format.note;

        InputFile decoded;
        juce::String error;
        ASSERT_TRUE(openInput(file, decoded, error)) << error;
        EXPECT_EQ(decoded.type, format.type);
        EXPECT_EQ(decoded.reader->sampleRate, c.encodedRate);
        EXPECT_EQ((int) decoded.reader->numChannels, c.channels);
        // The input length is scaled by the rate ratio and rounded. For b.mp3, 225185 samples *
        // 48000 / 96000 = 112592.5, which llround turns into 112593.
        const auto expectedLength = (juce::int64) std::llround((double) input.getNumSamples() * c.encodedRate / c.rate);
        EXPECT_EQ(decoded.reader->lengthInSamples, expectedLength);

        const auto ours = readAll(decoded);
        // The reference is drawn at the encoded rate rather than resampled from the input, so it
        // is the exact signal the decoding should match.
        const auto reference = musicAt(c.channels, seconds, c.encodedRate);
        const auto [lag, match] = bestLag(reference, ours);
        // A lag of zero means any priming or delay the codec adds has been removed by our reader.
        EXPECT_EQ(lag, 0) << "correlation " << match;
        EXPECT_GT(match, 0.97);

        // The ffmpeg command decodes the same samples, and as many, but for
        // an MP4's padding: FFmpeg 5.1 drops the priming the edit list
        // signals but not the end, which it signals too.
        const auto theirs = decodeWithFfmpeg(file);
        // Without ffmpeg, only our own reader is checked.
        if (theirs.getNumSamples() == 0)
            continue;
        if (format.type == FileType::aac)
        {
            // For AAC, ffmpeg may return more samples, but fewer than 1024 more.
            EXPECT_GE(theirs.getNumSamples(), ours.getNumSamples());
            EXPECT_LT(theirs.getNumSamples(), ours.getNumSamples() + 1024);
        }
        else
            EXPECT_EQ(theirs.getNumSamples(), ours.getNumSamples());
        // The comparison runs over the shorter length on every channel. A bound of 1e-6 asks for
        // practically identical decoding, not just a similar sound.
        float largestDifference = 0.0f;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < std::min(theirs.getNumSamples(), ours.getNumSamples()); ++i)
                largestDifference = std::max(largestDifference, std::abs(theirs.getSample(ch, i) - ours.getSample(ch, i)));
        EXPECT_LT(largestDifference, 1e-6f);
    }
}

TEST(LossyFiles, TagsCarryOverFromAWavIntoEveryCodecAndBack)
{
    TempFolder tmp;
    const auto wav = tmp / "tagged.wav";
    // The title has a non-ASCII letter, so it checks UTF-8 text through each tag format.
    const auto title = juce::String::fromUTF8("Brûlée (Live)");
    {
        juce::StringPairArray info;
        info.set(juce::WavAudioFormat::riffInfoTitle, title);
        info.set(juce::WavAudioFormat::riffInfoArtist, "The Testers");
        // The RIFF product name is what openInput reads as the album, as the checks below expect.
        info.set(juce::WavAudioFormat::riffInfoProductName, "Round Trips");
        juce::WavAudioFormat format;
        // On success, createWriterFor takes ownership of the stream. The enclosing block destroys
        // the writer, finishing the WAV before it is opened.
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(new juce::FileOutputStream(wav), 48000.0, 2, 24, info, 0));
        ASSERT_NE(writer, nullptr);
        const auto audio = musicAt(2, 0.5, 48000.0);
        writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    }
    InputFile source;
    juce::String error;
    ASSERT_TRUE(openInput(wav, source, error)) << error;
    EXPECT_EQ(source.tags.title, title);
    EXPECT_EQ(source.tags.artist, "The Testers");
    EXPECT_EQ(source.tags.album, "Round Trips");

    for (const auto& codec : lossyCodecs())
    {
        SCOPED_TRACE(codec.label);
        // The file extension is all that tells encode which codec to use.
        const auto file = tmp.dir.getChildFile(juce::String("tagged") + codec.extension);
        OutputFormat format;
        // The tags read back from the WAV, not the RIFF strings, go into each encoder.
        ASSERT_TRUE(encode(file, musicAt(2, 0.5, 48000.0), 48000.0, source.tags, format));
        InputFile decoded;
        ASSERT_TRUE(openInput(file, decoded, error)) << error;
        EXPECT_EQ(decoded.tags.title, source.tags.title);
        EXPECT_EQ(decoded.tags.artist, source.tags.artist);
        EXPECT_EQ(decoded.tags.album, source.tags.album);
    }
}

TEST(LossyFiles, BitRatesACodecCannotTakeAreRefusedAndRatesItCannotHoldConverted)
{
    struct BitRate
    {
        FileType type;
        int kbps;
        bool taken;
    };
    // Each row gives a codec, a bit rate in kb/s and whether it must be taken. Opus, for instance,
    // takes 510 but refuses 511.
    const BitRate bitRates[] = {
        { FileType::mp3, 128, true },    { FileType::mp3, 320, true },   { FileType::mp3, 130, false },
        { FileType::mp3, 384, false },   { FileType::aac, 256, true },   { FileType::aac, 16, false },
        { FileType::opus, 6, true },     { FileType::opus, 510, true },  { FileType::opus, 511, false },
        { FileType::vorbis, 192, true }, { FileType::vorbis, 40, false },
    };
    for (const auto& b : bitRates)
    {
        const auto problem = bitrateProblem(*codecFacts(b.type), b.kbps);
        EXPECT_EQ(problem.isEmpty(), b.taken) << formatLabel(b.type, false) << " " << b.kbps << ": " << problem;
        if (! b.taken)
        {
            // A refusal must begin with the codec's label, then "cannot take", the rate and
            // "kb/s".
            EXPECT_TRUE(problem.startsWith(formatLabel(b.type, false) + " cannot take " + juce::String(b.kbps) + " kb/s"))
                << problem;
        }
    }
    // Every default is a bit rate its codec takes, and a mono file's half
    // the stereo one (which is more than libvorbis codes one channel at).
    for (const auto& codec : lossyCodecs())
    {
        EXPECT_TRUE(bitrateProblem(codec, codec.defaultKbps).isEmpty()) << codec.label;
        EXPECT_TRUE(bitrateProblem(codec, defaultBitrate(codec, 1)).isEmpty()) << codec.label;
        // Integer halving of the stereo default.
        EXPECT_EQ(defaultBitrate(codec, 1), codec.defaultKbps / 2) << codec.label;
    }

    struct Rate
    {
        FileType type;
        double input;
        int held;
    };
    // Each row gives a codec, an input rate and the rate the codec holds. MP3 raises 8000 Hz to
    // 32000, Opus always holds 48000, and AAC keeps 96000 but lowers 192000 to it.
    const Rate rates[] = { { FileType::mp3, 96000.0, 48000 },  { FileType::mp3, 44100.0, 44100 },
                           { FileType::mp3, 8000.0, 32000 },   { FileType::opus, 44100.0, 48000 },
                           { FileType::opus, 8000.0, 48000 },  { FileType::aac, 96000.0, 96000 },
                           { FileType::aac, 192000.0, 96000 }, { FileType::vorbis, 88200.0, 48000 } };
    for (const auto& r : rates)
        EXPECT_EQ(nearestCodecRate(*codecFacts(r.type), r.input), r.held) << formatLabel(r.type, false) << " " << r.input;

    // A lossy file has no bit depth to choose.
    OutputFormat format;
    juce::String error;
    // Asking for a bit depth (16-bit) makes the choice fail for a lossy file.
    EXPECT_FALSE(chooseOutputFormat(juce::File("/tmp/a.mp3"), { 24, 24, false }, 48000.0, 2, SampleFormat { 16, 16, false },
                                    std::nullopt, format, error));
    // 600 kb/s is above what Opus takes (510 is taken, 511 refused), so the error names it.
    EXPECT_FALSE(chooseOutputFormat(juce::File("/tmp/a.opus"), { 24, 24, false }, 48000.0, 2, std::nullopt, 600, format, error));
    EXPECT_TRUE(error.contains("Opus cannot take 600 kb/s")) << error;
}

TEST(LossyFiles, FilesThatNameOtherFilesAreRefusedWithoutOpeningThem)
{
    TempFolder tmp;
    // Whatever opens the pipe to read it waits for a writer that never
    // comes: a reader that followed the name would hang, not fail.
    const auto pipe = tmp / "segment.mp3";
    // A POSIX named pipe, readable and writable only by its owner; mkfifo returns 0 on success.
    ASSERT_EQ(::mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);
    // The absolute path of the pipe is written into the playlist and the concat script.
    const auto named = pipe.getFullPathName();
    struct Case
    {
        const char* name;
        juce::String text;
        const char* message;
    };
    // Each row gives a file name, its contents and the expected message: an HLS playlist naming
    // the pipe absolutely and another naming it relatively, a concat script, an SDP description,
    // and plain text.
    const Case cases[] = {
        { "playlist.mp3", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + named + "\n#EXT-X-ENDLIST\n",
          "is an HLS playlist, not an audio file" },
        { "relative.m4a", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:10,\nsegment.mp3\n",
          "is an HLS playlist, not an audio file" },
        { "concat.mp3", "ffconcat version 1.0\nfile '" + named + "'\n", "is an FFmpeg concat script, not an audio file" },
        { "session.opus",
          "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 5004 RTP/AVP 96\na=rtpmap:96 opus/48000/2\n",
          "is an SDP session description, not an audio file" },
        { "text.ogg", "just some words, not audio at all\n", "not a WAV, AIFF, FLAC, MP3, AAC (MP4), Opus or Vorbis file" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE((tmp / c.name).replaceWithText(c.text));
        // Runs the program on the file, with out.wav as its output.
        Child child({ tmp.path(c.name), "-o", tmp.path("out.wav") });
        EXPECT_EQ(child.wait(), 1) << "(-1: it hung on what the file names)\n" << child.output();
        const auto output = child.output();
        EXPECT_TRUE(output.contains(juce::String(c.name) + ": " + c.message)) << output;
        // The refusal must be the only line printed, once trailing whitespace is trimmed.
        EXPECT_EQ(output.trimEnd().indexOfChar('\n'), -1) << output;
        // A refused input must leave no output file behind.
        EXPECT_FALSE((tmp / "out.wav").exists());
    }
}
