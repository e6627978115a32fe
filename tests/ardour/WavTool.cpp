// The audio side of the Ardour test, with no dependency beyond the standard
// library so that it builds in seconds:
//
//   vantor-wav-tool split IN.wav LEFT.wav RIGHT.wav
//       the two channels of a stereo file as mono 32-bit float files (what
//       Ardour's import leaves in a session); prints the length in samples
//   vantor-wav-tool compare EXPECTED.wav ACTUAL.wav FROM TOLERANCE_DB
//       same channels and length, and from sample FROM on no sample further
//       from the expected one than TOLERANCE_DB (dBFS); prints the largest
//       difference before and after FROM and the best-matching lag
//
// Exit status: 0 done and equal, 1 not equal, 2 unreadable file or bad
// arguments.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// Holds what readWav finds: channel count and rate from the fmt chunk, and one float vector per
// channel, integer formats scaled so full scale is -1 to just under 1. length() is 0 before any
// data chunk is read and otherwise the first channel's count, which readWav makes the same for
// every channel.
struct Audio
{
    int channels = 0;
    uint32_t rate = 0;
    std::vector<std::vector<float>> samples; // per channel
    size_t length() const { return samples.empty() ? 0 : samples[0].size(); }
};

// Exits with status 2, the status for unreadable files and bad arguments, so callers such as
// readWav can end on a call to it without returning a value.
[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "vantor-wav-tool: %s\n", message.c_str());
    std::exit(2);
}

// The top byte is cast to unsigned before shifting by 24 so that a byte of 0x80 or more lands in
// bit 31 of an unsigned value rather than an int.
uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t) p[3] << 24; }
uint16_t le16(const unsigned char* p) { return (uint16_t) (p[0] | p[1] << 8); }

// PCM 16/24/32-bit or 32-bit float WAV, plain or extensible; other chunks
// (Ardour writes a bext chunk) are skipped.
Audio readWav(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reading to the end leaves the stream good or at end of file; a path that cannot be opened
    // leaves it failed and stops here.
    if (!in.good() && !in.eof())
        fail(path + ": cannot read");
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        fail(path + ": not a WAV file");

    Audio audio;
    int bits = 0;
    bool isFloat = false;
    // Walks the chunks after the 12-byte RIFF header, each an 8-byte id and size followed by its
    // body, until fewer than 8 bytes remain.
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        const unsigned char* chunk = bytes.data() + at;
        const size_t size = le32(chunk + 4);
        const size_t body = at + 8;
        if (body + size > bytes.size())
            fail(path + ": truncated chunk");
        // Offsets count from the chunk id: format tag, channels, rate, then bits per sample 14
        // bytes into the body. An extensible file (tag 0xFFFE) keeps its real tag at the start of
        // the subformat, 24 bytes into a body of at least 40.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16)
        {
            uint16_t tag = le16(chunk + 8);
            audio.channels = le16(chunk + 10);
            audio.rate = le32(chunk + 12);
            bits = le16(chunk + 22);
            if (tag == 0xFFFE && size >= 40)
                tag = le16(chunk + 32);
            isFloat = tag == 3;
            // Accepts only tag 3 (float) at 32 bits and tag 1 (integer PCM) at 16, 24 or 32 bits.
            if ((tag != 1 && tag != 3) || (isFloat && bits != 32) || (!isFloat && bits != 16 && bits != 24 && bits != 32))
                fail(path + ": unsupported sample format");
        }
        else if (std::memcmp(chunk, "data", 4) == 0)
        {
            // A data chunk before any fmt chunk still has 0 channels.
            if (audio.channels <= 0)
                fail(path + ": data before format");
            const size_t width = (size_t) bits / 8;
            // Frames round down, so a trailing partial frame is dropped: 10 bytes of 16-bit stereo
            // give 2 frames and 2 unused bytes.
            const size_t frames = size / (width * (size_t) audio.channels);
            audio.samples.assign((size_t) audio.channels, std::vector<float>(frames));
            const unsigned char* p = bytes.data() + body;
            for (size_t i = 0; i < frames; ++i)
                for (int c = 0; c < audio.channels; ++c, p += width)
                {
                    float v;
                    if (isFloat)
                        std::memcpy(&v, p, 4);
                    else if (bits == 16)
                        v = (float) (int16_t) le16(p) / 32768.0f;
                    else if (bits == 24)
                        v = (float) ((int32_t) ((uint32_t) p[0] << 8 | (uint32_t) p[1] << 16 | (uint32_t) p[2] << 24) >> 8)
                            / 8388608.0f;
                    else
                        v = (float) ((double) (int32_t) le32(p) / 2147483648.0);
                    audio.samples[(size_t) c][i] = v;
                }
            // Returns at the first data chunk, so chunks after it are never read.
            return audio;
        }
        // Chunk bodies are padded to an even length: a body of 7 bytes is followed by one pad
        // byte, so the next chunk starts 8 bytes on.
        at = body + size + (size & 1);
    }
    fail(path + ": no audio data");
}

// Writes the 44-byte header of a mono file with format tag 3, 32-bit samples, block align 4 and
// byte rate rate * 4; the RIFF size is the file size minus 8.
void writeMonoFloatWav(const std::string& path, const std::vector<float>& samples, uint32_t rate)
{
    const uint32_t dataSize = (uint32_t) (samples.size() * 4);
    std::vector<unsigned char> header(44);
    const auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) header[at + (size_t) i] = (unsigned char) (v >> (8 * i)); };
    const auto put16 = [&](size_t at, uint16_t v) { header[at] = (unsigned char) v; header[at + 1] = (unsigned char) (v >> 8); };
    std::memcpy(header.data(), "RIFF", 4);
    put32(4, 36 + dataSize);
    std::memcpy(header.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 3);
    put16(22, 1);
    put32(24, rate);
    put32(28, rate * 4);
    put16(32, 4);
    put16(34, 32);
    std::memcpy(header.data() + 36, "data", 4);
    put32(40, dataSize);

    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), (std::streamsize) header.size());
    out.write(reinterpret_cast<const char*>(samples.data()), (std::streamsize) dataSize);
    if (!out)
        fail(path + ": cannot write");
}

// Zero maps to -999 so that identical files print a finite figure and pass any tolerance above
// -999.
double toDb(double x) { return x > 0.0 ? 20.0 * std::log10(x) : -999.0; }

// Largest difference over [from, to) with actual shifted by lag samples, and
// where it is.
double largestDifference(const Audio& expected, const Audio& actual, size_t from, size_t to, long lag,
                         size_t* where = nullptr)
{
    // Takes the largest over all channels; where records the sample index only, and on a tie keeps
    // the first.
    double largest = 0.0;
    for (size_t c = 0; c < expected.samples.size(); ++c)
        for (size_t i = from; i < to; ++i)
        {
            const long j = (long) i + lag;
            // Positions that the lag moves outside actual read as 0.
            const float a = j >= 0 && (size_t) j < actual.length() ? actual.samples[c][(size_t) j] : 0.0f;
            if (const double d = std::abs(a - expected.samples[c][i]); d > largest)
            {
                largest = d;
                if (where != nullptr)
                    *where = i;
            }
        }
    return largest;
}

int compare(const std::string& expectedPath, const std::string& actualPath, size_t from, double toleranceDb)
{
    const Audio expected = readWav(expectedPath), actual = readWav(actualPath);
    if (expected.channels != actual.channels || expected.length() != actual.length() || expected.rate != actual.rate)
    {
        std::printf("%s: %d channels, %zu samples at %u Hz; expected %d channels, %zu samples at %u Hz\n",
                    actualPath.c_str(), actual.channels, actual.length(), actual.rate, expected.channels,
                    expected.length(), expected.rate);
        return 1;
    }
    // Clamping keeps both ranges inside the file when FROM is past its end.
    from = std::min(from, expected.length());
    const double before = largestDifference(expected, actual, 0, from, 0);
    size_t where = from;
    const double after = largestDifference(expected, actual, from, expected.length(), 0, &where);

    // Tries 257 lags from -128 to 128 over the range after FROM; a lag replaces lag 0 only when
    // strictly better. The lag is only reported: equality uses the unshifted difference.
    long bestLag = 0;
    double bestError = after;
    for (long lag = -128; lag <= 128; ++lag)
        if (const double e = largestDifference(expected, actual, from, expected.length(), lag); e < bestError)
            bestError = e, bestLag = lag;

    // With a tolerance of -90, a largest difference of 1e-5 is -100 dB and counts as equal.
    const bool equal = toDb(after) <= toleranceDb;
    std::printf("%s: largest difference %.1f dB (at sample %zu) from sample %zu on, %.1f dB before; best lag %ld: %s\n",
                actualPath.c_str(), toDb(after), where, from, toDb(before), bestLag, equal ? "equal" : "DIFFERENT");
    return equal ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    // With no argument the command is empty and falls through to the usage message.
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "split" && argc == 5)
    {
        const Audio in = readWav(argv[2]);
        if (in.channels != 2)
            fail(std::string(argv[2]) + ": not stereo");
        writeMonoFloatWav(argv[3], in.samples[0], in.rate);
        writeMonoFloatWav(argv[4], in.samples[1], in.rate);
        // Prints the number of samples per channel.
        std::printf("%zu\n", in.length());
        return 0;
    }
    if (command == "compare" && argc == 6)
        return compare(argv[2], argv[3], std::strtoul(argv[4], nullptr, 10), std::strtod(argv[5], nullptr));
    std::fprintf(stderr, "usage: vantor-wav-tool split IN.wav LEFT.wav RIGHT.wav\n"
                         "       vantor-wav-tool compare EXPECTED.wav ACTUAL.wav FROM TOLERANCE_DB\n");
    return 2;
}
