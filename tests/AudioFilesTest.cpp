// vantor-render's audio files: headers that lie are refused with the real
// figures, every valid sample format reads to the right values, and the
// writers produce files another library (libsndfile) reads back exactly.
#include "AudioFileBytes.h"
#include "AudioFiles.h"
#include "SafeFiles.h"

#include <gtest/gtest.h>

#include <sndfile.h>

using namespace vantor::render;

namespace
{
// Every scratch file goes into one temp directory, made once per process by the static
// initialiser. It is a child name not yet in use, so leftovers from earlier runs are never read.
// Two cases with the same name overwrite each other.
juce::File scratchFile(const char* name)
{
    static const auto dir = [] {
        auto d = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("vantor-audiofiles", "");
        d.createDirectory();
        return d;
    }();
    return dir.getChildFile(name);
}

// replaceWithData overwrites any earlier file of this name, and its result is not checked; a
// failed write shows up as a failing openInput.
juce::File fileWith(const char* name, const juce::MemoryBlock& bytes)
{
    auto file = scratchFile(name);
    file.replaceWithData(bytes.getData(), bytes.getSize());
    return file;
}

std::vector<char> silence(size_t bytes)
{
    return std::vector<char>(bytes, 0);
}

// Every channel of the whole file as floats.
std::vector<std::vector<float>> readAll(InputFile& input)
{
    // The buffer is sized from the reader's own channel count and length, so the values returned
    // are exactly what the header-derived length covers; the two trailing trues let the reader
    // fill both left and right channels.
    auto& reader = *input.reader;
    juce::AudioBuffer<float> audio((int) reader.numChannels, (int) reader.lengthInSamples);
    EXPECT_TRUE(reader.read(&audio, 0, audio.getNumSamples(), 0, true, true));
    std::vector<std::vector<float>> channels;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        channels.emplace_back(audio.getReadPointer(ch), audio.getReadPointer(ch) + audio.getNumSamples());
    return channels;
}
} // namespace

// Each case must fail to open, with an error containing its message. The figures are frames
// derived from the actual bytes: huge-count has 4000 bytes of stereo 16-bit data, so 4000 / (2 ×
// 2) = 1000 frames. The mono all-ones case gives 4000 / 2 = 2000. short-data's size field of 8000
// with a 4-byte block promises 2000 against the 1000 present.
TEST(AudioFiles, HeadersThatDoNotFitTheFileAreRefusedWithTheRealFigures)
{
    const WavFormat stereo16;
    // The wav helper always supplies 4000 zero bytes with a matching size field, so in these cases
    // only the format chunk's fields are wrong. The initialiser order is tag, channels, rate,
    // bits, blockAlign, validBits.
    auto wav = [](WavFormat f) { return wavFile(f, silence(4000)); };
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* message;
    };
    // In forty-bits, a blockAlign of 10 (2 × 5 bytes) is consistent, so only the depth is at
    // fault. In valid-beyond-container, the extensible form claims 20 valid bits inside a 16-bit
    // container.
    const Case cases[] = {
        { "huge-count.aiff", aiffFile(2, 0x80000000u, 16, 44100.0, silence(4000)),
          "truncated: the header promises 2147483648 samples, the file holds 1000" },
        { "all-ones-count.aiff", aiffFile(1, 0xFFFFFFFFu, 16, 44100.0, silence(4000)),
          "truncated: the header promises 4294967295 samples, the file holds 2000" },
        { "infinite-rate.aiff", aiffFile(2, 1000, 16, 44100.0, silence(4000), nullptr, 0x7fff), "sample rate" },
        { "ulaw.aifc", aiffFile(1, 4000, 8, 8000.0, silence(4000), "ulaw"), "compressed AIFF-C ('ulaw') is not supported" },
        { "many-channels.wav", wav({ 1, 65535, 48000, 16, 65535 * 2 }), "has 65535 channels; Vantor processes mono or stereo" },
        { "no-channels.wav", wav({ 1, 0, 48000, 16, 0 }), "has 0 channels" },
        { "rate-zero.wav", wav({ 1, 2, 0, 16, 4 }), "a sample rate of 0 Hz" },
        { "rate-huge.wav", wav({ 1, 2, 4000000000u, 16, 4 }), "a sample rate of 4000000000 Hz" },
        { "no-bits.wav", wav({ 1, 2, 48000, 0, 4 }), "damaged: 0 of 0 bits per sample" },
        { "forty-bits.wav", wav({ 1, 2, 48000, 40, 10 }), "damaged: 40 of 40 bits per sample" },
        { "float-24.wav", wav({ 3, 2, 48000, 24, 6 }), "damaged: 24 of 24 bits per float sample" },
        { "valid-beyond-container.wav", wav({ 0xFFFE, 2, 48000, 16, 4, 20 }), "damaged: 20 of 16 bits" },
        { "odd-block.wav", wav({ 1, 2, 48000, 16, 3 }), "frames of 3 bytes cannot hold 2 samples of 16 bits" },
        { "adpcm.wav", wav({ 2, 2, 48000, 4, 4 }), "compressed WAV (format tag 2)" },
        { "short-data.wav", wavFile(stereo16, 8000, silence(4000)), "truncated: the header promises 2000 samples, the file holds 1000" },
        { "text.wav", juce::MemoryBlock("RIFF", 4), "not a WAV, AIFF, FLAC, MP3, AAC (MP4), Opus or Vorbis file" },
    };

    for (const auto& c : cases)
    {
        InputFile input;
        juce::String error;
        EXPECT_FALSE(openInput(fileWith(c.name, c.bytes), input, error)) << c.name;
        // The match is by substring, so the refusal may carry more text, such as the file name,
        // around the expected phrase.
        EXPECT_TRUE(error.contains(c.message)) << c.name << "\n expected: " << c.message << "\n got: " << error;
    }

    // A chunk before the audio that claims more than the file holds.
    FileBytes lying;
    // The RIFF size of 100 is wrong too, but the check is on the LIST chunk, which claims 1 << 30
    // = 1073741824 bytes when only 16 follow, and no format or data chunk exists.
    lying.id("RIFF").le32(100).id("WAVE").id("LIST").le32(1u << 30).bytes(silence(16));
    InputFile input;
    juce::String error;
    EXPECT_FALSE(openInput(fileWith("lying-chunk.wav", lying.block()), input, error));
    EXPECT_TRUE(error.contains("'LIST' chunk claims 1073741824 bytes, the file holds 16")) << error;
}

TEST(AudioFiles, EveryValidSampleFormatReadsToItsValues)
{
    // Codes at full scale, half scale and small values, as the file stores
    // them; the padding bits of narrow samples carry noise that must not be
    // read as signal.
    const std::vector<std::int64_t> codes12 = { 2047, -2048, 1024, -1, 5, 0 };
    std::vector<std::int64_t> in16;
    // Each 12-bit code is shifted up four bits with 0x9 below it: 2047 becomes 32761 and -1
    // becomes -7. The reader must report 2047/2048 and -1/2048, not 32761/32768 and -7/32768.
    for (auto c : codes12)
        in16.push_back(c * 16 + 0x9); // 12 significant bits, noise below
    const std::vector<std::int64_t> codes20 = { 524287, -524288, 3, -7 };
    std::vector<std::int64_t> in24;
    for (auto c : codes20)
        in24.push_back(c * 16 + 0x5);
    const std::vector<std::int64_t> codes32 = { 2147483647, -2147483647 - 1, 1 << 20, -12345 };
    const std::vector<double> doubles = { 0.5, -0.25, 1.5, -1.0e-3 };
    const std::vector<float> floats = { 0.5f, -0.25f, 1.5f, -1.0e-3f };
    const std::vector<std::int64_t> codes16 = { 32767, -32768, 100, -100 };
    // 8-bit WAV is unsigned around 128, so with the offset in scaled, 255 reads as 127/128, 0 as
    // -1 and 128 as 0.
    const std::vector<std::int64_t> codes8 = { 255, 0, 128, 129 }; // unsigned in WAV

    // Expected floats are (code - offset) / 2^(bits-1), the significant width and not the
    // container width, e.g. 1024 at 12 bits gives 0.5.
    auto scaled = [](const std::vector<std::int64_t>& c, int bits, std::int64_t offset = 0) {
        std::vector<float> v;
        for (auto x : c)
            v.push_back((float) ((double) (x - offset) / std::ldexp(1.0, bits - 1)));
        return v;
    };
    auto asFloats = [](const std::vector<double>& d) {
        std::vector<float> v;
        for (auto x : d)
            v.push_back((float) x);
        return v;
    };
    // A mono 16-bit file whose data size field is chosen separately. The two stream cases give
    // 0xFFFFFFFF and 0, and still expect all four samples, so the length must come from the bytes
    // actually present.
    const auto stream = [](const std::vector<char>& data, std::uint32_t sizeField) {
        return wavFile({ 1, 1, 44100, 16, 2 }, sizeField, data);
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        SampleFormat format;
        std::vector<float> values;
    };
    // Each expected format lists significant bits, container bits and whether samples are float.
    // Each case holds one channel, so only channel 0 is compared.
    const Case cases[] = {
        { "12-in-16.wav", wavFile({ 1, 1, 44100, 12, 2 }, packed(in16, 2, false)), { 12, 16, false }, scaled(codes12, 12) },
        { "12-in-16-extensible.wav", wavFile({ 0xFFFE, 1, 44100, 16, 2, 12 }, packed(in16, 2, false)), { 12, 16, false }, scaled(codes12, 12) },
        { "20-in-24.wav", wavFile({ 0xFFFE, 1, 96000, 24, 3, 20 }, packed(in24, 3, false)), { 20, 24, false }, scaled(codes20, 20) },
        { "int32.wav", wavFile({ 1, 1, 48000, 32, 4 }, packed(codes32, 4, false)), { 32, 32, false }, scaled(codes32, 32) },
        { "float64.wav", wavFile({ 3, 1, 48000, 64, 8 }, packedFloats(doubles, false)), { 64, 64, true }, asFloats(doubles) },
        { "float64-extensible.wav", wavFile({ 0xFFFE, 1, 48000, 64, 8, 64, 3 }, packedFloats(doubles, false)), { 64, 64, true }, asFloats(doubles) },
        { "uint8.wav", wavFile({ 1, 1, 8000, 8, 1 }, packed(codes8, 1, false)), { 8, 8, false }, scaled(codes8, 8, 128) },
        { "streamed-unknown.wav", stream(packed(codes16, 2, false), 0xFFFFFFFF), { 16, 16, false }, scaled(codes16, 16) },
        { "streamed-zero.wav", stream(packed(codes16, 2, false), 0), { 16, 16, false }, scaled(codes16, 16) },
        { "rf64.wav", wavFile({ 1, 1, 44100, 16, 2 }, (std::uint32_t) codes16.size() * 2, packed(codes16, 2, false), "RF64"), { 16, 16, false }, scaled(codes16, 16) },
        { "be16.aiff", aiffFile(1, 4, 16, 44100.0, packed(codes16, 2, true)), { 16, 16, false }, scaled(codes16, 16) },
        { "12-in-16.aiff", aiffFile(1, 6, 12, 44100.0, packed(in16, 2, true)), { 12, 16, false }, scaled(codes12, 12) },
        { "sowt.aifc", aiffFile(1, 4, 16, 44100.0, packed(codes16, 2, false), "sowt"), { 16, 16, false }, scaled(codes16, 16) },
        { "fl32.aifc", aiffFile(1, 4, 32, 48000.0, packedFloats(floats, true), "fl32"), { 32, 32, true }, floats },
        { "fl64.aifc", aiffFile(1, 4, 64, 48000.0, packedFloats(doubles, true), "fl64"), { 64, 64, true }, asFloats(doubles) },
        // Named for another type: the content decides.
        { "wav-named.aiff", wavFile({ 1, 1, 44100, 16, 2 }, packed(codes16, 2, false)), { 16, 16, false }, scaled(codes16, 16) },
    };

    for (const auto& c : cases)
    {
        InputFile input;
        juce::String error;
        // ASSERT stops at the first file that fails to open, since the checks below dereference
        // its reader.
        ASSERT_TRUE(openInput(fileWith(c.name, c.bytes), input, error)) << c.name << ": " << error;
        EXPECT_TRUE(input.format == c.format) << c.name << ": " << describeSamples(input.format);
        // For the streamed and RF64 cases, this length check shows whether the size field was
        // overridden or honoured.
        ASSERT_EQ(input.reader->lengthInSamples, (juce::int64) c.values.size()) << c.name;
        EXPECT_EQ(readAll(input)[0], c.values) << c.name;
    }
}

TEST(AudioFiles, OutputKeepsTheSampleFormatOrSaysWhatItChose)
{
    struct Case
    {
        const char* output;
        SampleFormat input;
        std::optional<SampleFormat> requested;
        SampleFormat chosen;
        bool isAifc;
        const char* note; // empty: none
    };
    const SampleFormat i12 { 12, 16, false }, i16 { 16, 16, false }, i24 { 24, 24, false }, i32 { 32, 32, false },
        f32 { 32, 32, true }, f64 { 64, 64, true };
    // Read across the rows: WAV keeps any input format, including 12 in 16 and 64-bit float. An
    // explicit request replaces the input format. Float in .aiff and anything in .aifc give
    // AIFF-C. FLAC narrows wider samples to 24 bits and widens narrower ones to 16, each time with
    // a note naming the input format.
    const Case cases[] = {
        { "a.wav", i12, {}, i12, false, "" },
        { "a.wav", i32, {}, i32, false, "" },
        { "a.wav", f64, {}, f64, false, "" },
        { "a.wav", i16, f32, f32, false, "" },
        { "a.wav", f32, i32, i32, false, "" },
        { "a.aiff", f32, {}, f32, true, "" },
        { "a.aiff", i24, {}, i24, false, "" },
        { "a.aifc", i16, {}, i16, true, "" },
        { "a.flac", i24, {}, i24, false, "" },
        { "a.flac", f32, {}, i24, false, "FLAC cannot hold the input's 32 bit float samples: written as 24 bit" },
        { "a.flac", i32, {}, i24, false, "FLAC cannot hold the input's 32 bit samples: written as 24 bit" },
        { "a.flac", i12, {}, i16, false, "FLAC cannot hold the input's 12 bit in 16 samples: written as 16 bit" },
        { "a.flac", { 8, 8, false }, {}, i16, false, "FLAC cannot hold the input's 8 bit samples: written as 16 bit" },
    };
    for (const auto& c : cases)
    {
        OutputFormat chosen;
        juce::String error;
        // The /tmp path only supplies the extension that selects the file type; chooseOutputFormat
        // is not expected to create a file.
        ASSERT_TRUE(chooseOutputFormat(juce::File("/tmp").getChildFile(c.output), c.input, 48000.0, 2, c.requested, std::nullopt, chosen,
                                       error))
            << c.output << ": " << error;
        EXPECT_TRUE(chosen.samples == c.chosen) << c.output << " from " << describeSamples(c.input);
        EXPECT_EQ(chosen.isAifc, c.isAifc) << c.output;
        EXPECT_EQ(chosen.note, juce::String(c.note)) << c.output;
    }

    // Asked for explicitly, a format the file type cannot hold is refused.
    OutputFormat chosen;
    juce::String error;
    // Requested explicitly, 32-bit float for FLAC is refused outright rather than narrowed with a
    // note as in the table. An unknown extension is refused too, with no message checked.
    EXPECT_FALSE(chooseOutputFormat(juce::File("/tmp/a.flac"), i16, 48000.0, 2, f32, std::nullopt, chosen, error));
    EXPECT_TRUE(error.contains("FLAC cannot hold 32 bit float samples")) << error;
    EXPECT_FALSE(chooseOutputFormat(juce::File("/tmp/a.wma"), i16, 48000.0, 2, {}, std::nullopt, chosen, error));
}

TEST(AudioFiles, WrittenFilesReadBackExactlyInAnotherLibrary)
{
    struct Case
    {
        const char* name;
        SampleFormat samples;
        int sndfileFormat;
    };
    // libsndfile reports the extensible WAV needed for 12 in 16 as WAVEX. It reports AIFF-C under
    // SF_FORMAT_AIFF too, so the AIFF-C flag is checked with our own reader at the end.
    const Case cases[] = {
        { "i16.wav", { 16, 16, false }, SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
        { "i24.wav", { 24, 24, false }, SF_FORMAT_WAV | SF_FORMAT_PCM_24 },
        { "i32.wav", { 32, 32, false }, SF_FORMAT_WAV | SF_FORMAT_PCM_32 },
        { "u8.wav", { 8, 8, false }, SF_FORMAT_WAV | SF_FORMAT_PCM_U8 },
        { "12in16.wav", { 12, 16, false }, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16 },
        { "f32.wav", { 32, 32, true }, SF_FORMAT_WAV | SF_FORMAT_FLOAT },
        { "f64.wav", { 64, 64, true }, SF_FORMAT_WAV | SF_FORMAT_DOUBLE },
        { "i16.aiff", { 16, 16, false }, SF_FORMAT_AIFF | SF_FORMAT_PCM_16 },
        { "i24.aiff", { 24, 24, false }, SF_FORMAT_AIFF | SF_FORMAT_PCM_24 },
        { "i16.aifc", { 16, 16, false }, SF_FORMAT_AIFF | SF_FORMAT_PCM_16 },
        { "f32.aiff", { 32, 32, true }, SF_FORMAT_AIFF | SF_FORMAT_FLOAT },
        { "f64.aifc", { 64, 64, true }, SF_FORMAT_AIFF | SF_FORMAT_DOUBLE },
        { "i24.flac", { 24, 24, false }, SF_FORMAT_FLAC | SF_FORMAT_PCM_24 },
    };
    const int n = 1000;
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> audio(2, n);
        // The channels use different frequencies (0.01 and 0.02 radians per sample), so swapped or
        // duplicated channels would not match.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                audio.setSample(ch, i, (float) (0.9 * std::sin(0.01 * i * (ch + 1))));

        const auto file = scratchFile(c.name);
        OutputFormat format;
        juce::String error;
        ASSERT_TRUE(chooseOutputFormat(file, c.samples, 44100.0, 2, c.samples, std::nullopt, format, error)) << c.name;
        {
            OutputFile output(file);
            ASSERT_TRUE(output.open(error)) << error;
            auto writer = createWriter(format, output.createStream(), 44100.0, 2, {}, {}, error);
            ASSERT_NE(writer, nullptr) << c.name << ": " << error;
            // Undithered (the dither test below passes true), so the comparison with the quantised
            // buffer can be exact.
            SampleWriter samples(*writer, false);
            ASSERT_TRUE(samples.write(audio, 0, n)); // leaves the quantised values in audio
            writer.reset();
            ASSERT_TRUE(output.commit(error)) << error;
        }

        SF_INFO info {};
        auto* sf = sf_open(file.getFullPathName().toRawUTF8(), SFM_READ, &info);
        ASSERT_NE(sf, nullptr) << c.name << ": " << sf_strerror(nullptr);
        EXPECT_EQ(info.format, c.sndfileFormat) << c.name << std::hex << " is 0x" << info.format;
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.samplerate, 44100);
        ASSERT_EQ(info.frames, n) << c.name;
        std::vector<double> frames((size_t) n * 2);
        // Normalised reading scales integer files to the same full scale as the float buffer. The
        // comparison is then exact after casting to float; frames are interleaved, hence 2 * i +
        // ch.
        sf_command(sf, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
        EXPECT_EQ(sf_readf_double(sf, frames.data(), n), n);
        sf_close(sf);
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ((float) frames[(size_t) (2 * i + ch)], audio.getSample(ch, i)) << c.name << " sample " << i;

        // And our own reader sees the format it was written in.
        InputFile input;
        ASSERT_TRUE(openInput(file, input, error)) << c.name << ": " << error;
        EXPECT_TRUE(input.format == format.samples) << c.name;
        EXPECT_EQ(input.isAifc, format.isAifc) << c.name;
    }
}

namespace
{
// Keeps the codes it is handed.
struct CodeCatcher : juce::AudioFormatWriter
{
    // No output stream, two channels, and the given bit depth. Each write appends the integer
    // codes it receives, channel by channel, so the test can inspect them.
    CodeCatcher(int bits) : juce::AudioFormatWriter(nullptr, "codes", 48000.0, 2, (unsigned) bits) {}

    bool write(const int** channels, int numSamples) override
    {
        for (int ch = 0; ch < 2; ++ch)
            codes[(size_t) ch].insert(codes[(size_t) ch].end(), channels[ch], channels[ch] + numSamples);
        return true;
    }

    std::array<std::vector<int>, 2> codes;
};
} // namespace

// The dither is juce::Random's stream from a fixed seed, two draws per sample,
// channel after channel within each block: files written before keep their
// bytes. The reference is that stream drawn one call at a time.
TEST(AudioFiles, DitheredCodesFollowTheSeededStreamAcrossBlocks)
{
    // For each depth, the test replays the dithering by hand and compares both the codes handed to
    // the writer and the values left in the buffer.
    for (int bits : { 8, 16, 24 })
    {
        CodeCatcher catcher(bits);
        SampleWriter samples(catcher, true);
        juce::Random reference(0x56414e54);
        const double scale = std::ldexp(1.0, bits - 1);
        std::array<std::vector<int>, 2> expected;
        int at = 0;
        // Blocks of 1, 7, 4096, 333 and 2 samples (4439 in all) check that the random stream
        // continues across blocks of any length instead of restarting.
        for (int blockLength : { 1, 7, 4096, 333, 2 })
        {
            juce::AudioBuffer<float> audio(2, blockLength);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockLength; ++i)
                    audio.setSample(ch, i, (float) (1.2 * std::sin(0.003 * (at + i) * (ch + 1)))); // clips too
            // All of channel 0 is drawn before channel 1 within each block, with two uniform draws
            // per sample. Their sum minus 1 lies in (-1, 1) least significant bits.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockLength; ++i)
                {
                    double v = audio.getSample(ch, i) * scale;
                    v += reference.nextDouble() + reference.nextDouble() - 1.0;
                    // Rounding is done by clamping v + 0.5 to [-scale, scale - 1] and flooring. At
                    // 16 bits, a sample of 1.2 gives about 39321.6 plus dither, which clamps to
                    // 32767.
                    const double code = std::floor(juce::jlimit(-scale, scale - 1.0, v + 0.5));
                    // Codes are left-justified into 32 bits, so at 16 bits code 1 becomes 65536.
                    // The shift goes through uint32 so negative codes shift without signed
                    // overflow.
                    expected[(size_t) ch].push_back((int) ((std::uint32_t) (std::int32_t) code << (32 - bits)));
                }
            ASSERT_TRUE(samples.write(audio, 0, blockLength));
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockLength; ++i)
                    ASSERT_EQ(audio.getSample(ch, i), (float) (expected[(size_t) ch][(size_t) (at + i)] / 2147483648.0))
                        << bits << " bits, the buffer keeps what was written";
            at += blockLength;
        }
        EXPECT_TRUE(catcher.codes == expected) << bits << " bits";
    }
}
