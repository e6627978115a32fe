/*
 * Encodes and decodes the lossy types through FFmpeg. LossyWriter is a JUCE writer: float planes
 * pass through a libswresample context into an audio FIFO, which is cut into the encoder's frame
 * size, and the packets are muxed through a custom AVIO context onto the JUCE output stream;
 * finish() flushes all of it and writes the trailer. For reading, openLossy decodes the whole file
 * once with Decoder to learn its length and refuse damage, then hands out a LossyReader that
 * decodes again as it is read. The free functions choose bit rates and rates from the codec table
 * and gather title, artist and album tags from WAV, AIFF and FLAC metadata.
 */
#include "LossyFiles.h"

#include <FLAC/metadata.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace vantor::render
{
namespace
{
// The MPEG-1 Layer III bit rates; its lower rates (MPEG-2) take others, so an
// MP3 is written at 32, 44.1 or 48 kHz only.
const std::vector<CodecFacts> codecs {
    { FileType::mp3, "MP3", ".mp3", "libmp3lame", "mp3", { 32000, 44100, 48000 },
      { 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 }, 32, 320, 320 },
    { FileType::aac, "AAC", ".m4a", "aac", "ipod",
      { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000 }, {}, 32, 320, 256 },
    { FileType::opus, "Opus", ".opus", "libopus", "ogg", { 48000 }, {}, 6, 510, 128 },
    { FileType::vorbis, "Vorbis", ".ogg", "libvorbis", "ogg", { 22050, 32000, 44100, 48000 }, {}, 64, 480, 320 },
};

// The containers an input may be, by FFmpeg's demuxer names.
constexpr const char* allowedDemuxers = "mp3,mov,ogg";

// FFmpeg's own messages would break the renderer's one line per problem;
// every failure is reported through its return codes.
void quietenFfmpeg()
{
    // call_once sets the log level a single time even when several threads open files at once.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

juce::String ffmpegError(int code)
{
    // Zero-filled and sized for any message av_strerror writes, so the text is always terminated.
    char text[AV_ERROR_MAX_STRING_SIZE] {};
    av_strerror(code, text, sizeof(text));
    return text;
}

// Deleters for unique_ptr: each hands the pointer, or its address, to FFmpeg's matching free
// function.
struct CodecContextFree
{
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwrFree
{
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoFree
{
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct FrameFree
{
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree
{
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct IoFree
{
    void operator()(AVIOContext* io) const
    {
        // Freeing the AVIO context does not free its buffer, and FFmpeg may have replaced the
        // buffer first given, so the current one is freed through io->buffer.
        if (io != nullptr)
            av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Io = std::unique_ptr<AVIOContext, IoFree>;

// 64 KiB buffered between FFmpeg and the JUCE streams, for writing and for reading.
constexpr int ioBufferSize = 1 << 16;

// The float layouts the encoders take, best first.
AVSampleFormat floatFormatFor(const AVCodec& codec)
{
    // Planar float first, then packed float; otherwise the codec's first listed format, or planar
    // float when it lists none.
    for (auto preferred : { AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT })
        for (const auto* f = codec.sample_fmts; f != nullptr && *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == preferred)
                return preferred;
    return codec.sample_fmts != nullptr ? codec.sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
}

// ---- Encoding -----------------------------------------------------------

class LossyWriter : public juce::AudioFormatWriter
{
public:
    // 32 bits with usesFloatingPointData set, so float samples arrive in the int pointers.
    // outputRate is the codec's chosen rate, or the input's when encodedRate is 0.
    LossyWriter(juce::OutputStream* stream, const OutputFormat& f, double rate, int channels)
        : AudioFormatWriter(stream, formatLabel(f.type, false), rate, (unsigned) channels, 32),
          format(f),
          facts(*codecFacts(f.type)),
          outputRate(f.encodedRate > 0 ? f.encodedRate : (int) rate)
    {
        usesFloatingPointData = true;
    }

    ~LossyWriter() override
    {
        // The muxer is freed before the members; the AVIO context it points to belongs to io and
        // goes with io's own deleter.
        if (muxer != nullptr)
            avformat_free_context(muxer);
    }

    bool open(const Tags& tags, juce::String& error)
    {
        quietenFfmpeg();
        const auto* codec = avcodec_find_encoder_by_name(facts.encoder);
        if (codec == nullptr)
        {
            error = juce::String("cannot be encoded: this FFmpeg has no ") + facts.encoder + " encoder";
            return false;
        }
        if (avformat_alloc_output_context2(&muxer, nullptr, facts.muxer, nullptr) < 0 || muxer == nullptr)
        {
            error = juce::String("cannot be written: this FFmpeg has no ") + facts.muxer + " writer";
            return false;
        }
        // In this order because openContainer copies the opened encoder's parameters into the
        // stream, and openResampler needs the encoder's sample format and frame size.
        return openEncoder(*codec, error) && openContainer(tags, error) && openResampler(error);
    }

    bool write(const int** samples, int numSamples) override
    {
        // After the first failure every write is refused, so problem keeps that first reason.
        if (failed)
            return false;
        // At most two channels; each int pointer carries float samples and is passed on as one
        // float plane.
        const std::uint8_t* planes[2] {};
        for (unsigned ch = 0; ch < numChannels; ++ch)
            planes[ch] = reinterpret_cast<const std::uint8_t*>(samples[ch]);
        // Counted at the input rate, for finish's length check.
        inputSamples += numSamples;
        return convert(planes, numSamples) && encodeFrames(false);
    }

    // Flushes the resampler and the encoder, then the container's trailer.
    juce::String finish()
    {
        // A second call returns the same result without flushing again.
        if (finished)
            return problem;
        finished = true;
        // convert(nullptr, 0) drains the samples the resampler still holds into the FIFO.
        if (! failed && convert(nullptr, 0))
        {
            // The resampler's output rounds the length; the file holds
            // exactly the input's duration at the new rate.
            const auto expected = outputRate == (int) sampleRate
                                      ? inputSamples
                                      : (std::int64_t) std::llround((double) inputSamples * outputRate / sampleRate);
            const auto held = samplesSent + av_audio_fifo_size(fifo.get());
            // For 44100 samples at 44100 Hz encoded at 48000 Hz, expected is 48000; if sent plus
            // queued come to 48003, three queued samples are drained, never more than the FIFO
            // holds; if they come to 47998, two samples of silence are added.
            if (held > expected)
                av_audio_fifo_drain(fifo.get(), (int) std::min<std::int64_t>(held - expected, av_audio_fifo_size(fifo.get())));
            else if (held < expected)
                appendSilence((int) (expected - held));
            // The last short frame is encoded before the encoder is flushed with a null frame, and
            // the trailer is written only when both succeed.
            if (encodeFrames(true) && send(nullptr))
                check(av_write_trailer(muxer));
            // avio_flush pushes AVIO's buffer into the JUCE stream; a write error there is kept in
            // io->error and becomes a failure here.
            avio_flush(io.get());
            if (! failed && io->error < 0)
                check(io->error);
        }
        // Empty when nothing failed.
        return problem;
    }

private:
    // The encoder, whose header goes into the container's when the muxer
    // keeps it apart (MP4, Ogg).
    bool openEncoder(const AVCodec& codec, juce::String& error)
    {
        encoder.reset(avcodec_alloc_context3(&codec));
        auto& e = *encoder;
        e.sample_rate = outputRate;
        av_channel_layout_default(&e.ch_layout, (int) numChannels);
        e.sample_fmt = floatFormatFor(codec);
        // kb/s to bit/s: 128 becomes 128000.
        e.bit_rate = (std::int64_t) format.bitrateKbps * 1000;
        e.time_base = { 1, outputRate };
        // Together with the muxer's BITEXACT flag, keeps the bytes the same from run to run.
        e.flags |= AV_CODEC_FLAG_BITEXACT;
        // Containers that keep the codec header apart need it in extradata, which this flag makes
        // the encoder fill at open.
        if ((muxer->oformat->flags & AVFMT_GLOBALHEADER) != 0)
            e.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* codecOptions = nullptr;
        configureEncoder(codecOptions);
        // The options not used by the encoder stay in codecOptions and are freed with it.
        const int opened = avcodec_open2(&e, &codec, &codecOptions);
        av_dict_free(&codecOptions);
        if (opened < 0)
        {
            error = "cannot be encoded as " + juce::String(format.bitrateKbps) + " kb/s " + facts.label + " ("
                    + ffmpegError(opened) + ")";
            return false;
        }
        // A frame size of 0 means the encoder takes any length; it is then fed 1024 samples at a
        // time.
        frameSize = e.frame_size > 0 ? e.frame_size : 1024;
        return true;
    }

    // The container, writing through our checked stream, with its tags and
    // header.
    bool openContainer(const Tags& tags, juce::String& error)
    {
        // No version strings, times or random serial numbers: the same input
        // gives the same bytes.
        muxer->flags |= AVFMT_FLAG_BITEXACT | AVFMT_FLAG_CUSTOM_IO;
        // av_malloc because AVIO may reallocate the buffer. Write flag 1, this as opaque for the
        // callbacks, and no read callback.
        auto* buffer = static_cast<unsigned char*>(av_malloc(ioBufferSize));
        io.reset(avio_alloc_context(buffer, ioBufferSize, 1, this, nullptr, writeBytes, seekTo));
        if (io == nullptr)
        {
            // Until io is made it does not own the buffer, so it is freed here.
            av_free(buffer);
            error = "cannot be written (out of memory)";
            return false;
        }
        muxer->pb = io.get();
        stream = avformat_new_stream(muxer, nullptr);
        if (stream == nullptr || avcodec_parameters_from_context(stream->codecpar, encoder.get()) < 0)
        {
            error = "cannot be written (out of memory)";
            return false;
        }
        // avformat_write_header may change the stream's time base, which is why send() rescales
        // every packet's timestamps.
        stream->time_base = encoder->time_base;
        for (auto [key, value] : { std::pair { "title", &tags.title }, std::pair { "artist", &tags.artist },
                                   std::pair { "album", &tags.album } })
            if (value->isNotEmpty())
            {
                // MP3 and MP4 keep the file's tags, Ogg the stream's comments.
                av_dict_set(&muxer->metadata, key, value->toRawUTF8(), 0);
                // Set on both dictionaries; each container writes the one it uses.
                av_dict_set(&stream->metadata, key, value->toRawUTF8(), 0);
            }

        AVDictionary* muxerOptions = nullptr;
        // The MP4 edit list counts in the movie's time scale: at the sample
        // rate it cuts the priming and padding to the sample.
        if (format.type == FileType::aac)
            av_dict_set_int(&muxerOptions, "movie_timescale", outputRate, 0);
        const int header = avformat_write_header(muxer, &muxerOptions);
        av_dict_free(&muxerOptions);
        // failWith always returns false, so the result is false exactly when the header could not
        // be written, with the reason in error.
        return header >= 0 || failWith(header, error);
    }

    // The resampler (libsoxr at its very high quality where the rate
    // changes; otherwise only the sample format), the queue that cuts the
    // encoder's frames, and the frame and packet it reuses.
    bool openResampler(juce::String& error)
    {
        const auto& e = *encoder;
        SwrContext* swr = nullptr;
        AVChannelLayout layout {};
        av_channel_layout_default(&layout, (int) numChannels);
        // From planar float at the input rate to the encoder's format at outputRate, with the same
        // default layout on both sides.
        if (swr_alloc_set_opts2(&swr, &layout, e.sample_fmt, outputRate, &layout, AV_SAMPLE_FMT_FLTP, (int) sampleRate,
                                0, nullptr)
            < 0)
        {
            error = "cannot be encoded (the resampler cannot be set up)";
            return false;
        }
        resampler.reset(swr);
        // soxr at 28 bits of precision only where the rate changes; otherwise the default
        // resampler only converts the format.
        if (outputRate != (int) sampleRate)
        {
            av_opt_set(swr, "resampler", "soxr", 0);
            av_opt_set_int(swr, "precision", 28, 0);
        }
        const int ready = swr_init(swr);
        // Starts with room for two frames; av_audio_fifo_write grows it as needed.
        fifo.reset(av_audio_fifo_alloc(e.sample_fmt, (int) numChannels, frameSize * 2));
        frame.reset(av_frame_alloc());
        packet.reset(av_packet_alloc());
        // swr_init's result is checked with the allocations, so one message covers them; ENOMEM is
        // named when swr_init succeeded.
        if (ready < 0 || fifo == nullptr || frame == nullptr || packet == nullptr)
        {
            error = "cannot be encoded (" + ffmpegError(ready < 0 ? ready : AVERROR(ENOMEM)) + ")";
            return false;
        }
        return true;
    }

    OutputFormat format;
    const CodecFacts& facts;
    const int outputRate;
    CodecContext encoder;
    AVFormatContext* muxer = nullptr;
    AVStream* stream = nullptr;
    Io io;
    std::unique_ptr<SwrContext, SwrFree> resampler;
    std::unique_ptr<AVAudioFifo, FifoFree> fifo;
    Frame frame;
    Packet packet;
    int frameSize = 1024;
    std::int64_t inputSamples = 0, samplesSent = 0;
    // Scratch planes for the resampler's output, reused between calls.
    std::vector<std::vector<std::uint8_t>> converted;
    // failed is set by any error; outputFailed only by writeBytes, so that a failed file write
    // does not turn into an encoder message.
    bool failed = false, finished = false, outputFailed = false;
    juce::String problem;

    // Options go to avcodec_open2; MP3's quality is set on the context itself.
    void configureEncoder(AVDictionary*& options)
    {
        switch (format.type)
        {
            case FileType::mp3:
                // LAME's -q 2, its recommended high quality; a constant bit rate.
                encoder->compression_level = 2;
                break;
            case FileType::aac:
                // FFmpeg's AAC encoder at its defaults (the two-loop coder with
                // mid/side, intensity stereo and noise substitution) puts
                // single samples at onsets up to 3 dB above its input, and no
                // band limit tames that (README, "Lossy outputs"). Its fast
                // coder with plain left/right coding and no noise substitution
                // stays within about 1 dB, and a bit rate fit for delivery
                // needs none of those tools.
                av_dict_set(&options, "aac_coder", "fast", 0);
                av_dict_set(&options, "aac_ms", "0", 0);
                av_dict_set(&options, "aac_is", "0", 0);
                av_dict_set(&options, "aac_pns", "0", 0);
                break;
            case FileType::opus:
            case FileType::vorbis:
            case FileType::wav:
            case FileType::aiff:
            case FileType::flac: break;
        }
    }

    bool failWith(int code, juce::String& error)
    {
        check(code);
        // When no reason was kept, the file write failed first, and the output file reports its
        // own reason.
        error = problem.isNotEmpty() ? problem : juce::String("cannot be written");
        return false;
    }

    // Keeps the first failure. A failed write to the file is the output
    // file's to report, with the system's reason.
    bool check(int code)
    {
        if (code >= 0)
            return true;
        // When the file write failed first, problem stays empty.
        if (! failed && ! outputFailed)
            problem = "cannot be encoded as " + juce::String(facts.label) + " (" + ffmpegError(code) + ")";
        failed = true;
        return false;
    }

    bool convert(const std::uint8_t** planes, int numSamples)
    {
        auto* swr = resampler.get();
        const auto& e = *encoder;
        const int planar = av_sample_fmt_is_planar(e.sample_fmt);
        // Bytes per sample of one plane: packed formats hold every channel in their single plane,
        // so packed float stereo takes 8 bytes per sample.
        const int bytes = av_get_bytes_per_sample(e.sample_fmt) * (planar ? 1 : (int) numChannels);
        for (;;)
        {
            // swr_get_out_samples gives an upper bound for this input plus what the resampler
            // holds; at least 256 so a flush has room on each pass.
            const int room = std::max(swr_get_out_samples(swr, numSamples), 256);
            converted.resize(planar ? numChannels : 1);
            std::uint8_t* out[2] {};
            for (size_t p = 0; p < converted.size(); ++p)
            {
                converted[p].resize((size_t) room * (size_t) bytes);
                out[p] = converted[p].data();
            }
            // made is the number of samples per channel written to out, or a negative error.
            const int made = swr_convert(swr, out, room, planes, numSamples);
            if (! check(made))
                return false;
            if (made > 0 && av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(out), made) < made)
                return check(AVERROR(ENOMEM));
            // Flushing takes as many calls as the resampler has samples left.
            if (planes != nullptr || made == 0)
                return true;
        }
    }

    void appendSilence(int count)
    {
        // All-zero bytes are silence in float and signed integer sample formats alike.
        std::vector<std::vector<std::uint8_t>> zeros(converted.size());
        const int planar = av_sample_fmt_is_planar(encoder->sample_fmt);
        const int bytes = av_get_bytes_per_sample(encoder->sample_fmt) * (planar ? 1 : (int) numChannels);
        void* out[2] {};
        for (size_t p = 0; p < zeros.size(); ++p)
        {
            zeros[p].assign((size_t) count * (size_t) bytes, 0);
            out[p] = zeros[p].data();
        }
        av_audio_fifo_write(fifo.get(), out, count);
    }

    // Whole frames to the encoder; at the end the rest as a short one.
    bool encodeFrames(bool last)
    {
        // Whole frames while one is queued; when last, whatever is left goes as one short frame.
        while (av_audio_fifo_size(fifo.get()) >= frameSize || (last && av_audio_fifo_size(fifo.get()) > 0))
        {
            const int count = std::min(frameSize, av_audio_fifo_size(fifo.get()));
            // Releases the previous frame's buffers before av_frame_get_buffer allocates new ones
            // of this count.
            av_frame_unref(frame.get());
            frame->nb_samples = count;
            frame->format = encoder->sample_fmt;
            frame->sample_rate = outputRate;
            if (! check(av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout))
                || ! check(av_frame_get_buffer(frame.get(), 0)))
                return false;
            if (av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(frame->data), count) < count)
                return check(AVERROR_BUG);
            // The time base is 1/outputRate, so the running count of samples sent is the
            // timestamp: frames of 1152 get 0, 1152, 2304.
            frame->pts = samplesSent;
            samplesSent += count;
            if (! send(frame.get()))
                return false;
        }
        return true;
    }

    // A null frame flushes the encoder; then every packet ready is muxed until it answers EAGAIN
    // (wants more) or EOF (flushed).
    bool send(AVFrame* toEncode)
    {
        if (! check(avcodec_send_frame(encoder.get(), toEncode)))
            return false;
        for (;;)
        {
            const int received = avcodec_receive_packet(encoder.get(), packet.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return true;
            if (! check(received))
                return false;
            // From the encoder's time base to the stream's, which the header may have changed.
            av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // av_interleaved_write_frame takes the packet's data and leaves it blank, so the same
            // packet serves the next receive.
            if (! check(av_interleaved_write_frame(muxer, packet.get())))
                return false;
        }
    }

    // AVIO's write callback: the whole block or an I/O error, with the failure marked as the
    // file's.
    static int writeBytes(void* opaque, std::uint8_t* data, int size)
    {
        auto& self = *static_cast<LossyWriter*>(opaque);
        if (self.output->write(data, (size_t) size))
            return size;
        self.outputFailed = true;
        return AVERROR(EIO);
    }

    // AVIO's seek callback: the size and seeking from the end are not offered (-1); SEEK_SET
    // counts from 0 and SEEK_CUR from the current position.
    static std::int64_t seekTo(void* opaque, std::int64_t offset, int whence)
    {
        auto& self = *static_cast<LossyWriter*>(opaque);
        auto& out = *self.output;
        if (whence == AVSEEK_SIZE)
            return -1;
        const auto base = (whence & ~AVSEEK_FORCE) == SEEK_CUR ? out.getPosition() : 0;
        if ((whence & ~AVSEEK_FORCE) == SEEK_END)
            return -1;
        return out.setPosition(base + offset) ? base + offset : AVERROR(EIO);
    }

    JUCE_DECLARE_NON_COPYABLE(LossyWriter)
};

// ---- Decoding -----------------------------------------------------------

// What a probe found when it is not one of the four containers.
juce::String describeRefused(const AVInputFormat& format)
{
    const juce::String name(format.name);
    if (name == "hls")
        return "an HLS playlist";
    if (name == "concat")
        return "an FFmpeg concat script";
    if (name == "sdp")
        return "an SDP session description";
    if (name.contains("m3u") || name == "pls")
        return "a playlist";
    // Anything else by its long name, with the short one after it: "Some Format (name)".
    return juce::String(format.long_name != nullptr ? format.long_name : format.name) + " (" + name + ")";
}

// Nothing but the named file is read: a demuxer that asks to open another
// (a reference, a segment) is refused.
int refuseToOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    // Installed as the demuxer's io_open, so any attempt to open a second resource fails with
    // EPERM.
    return AVERROR(EPERM);
}

// One pass of FFmpeg's demuxer and decoder over a file, as float planes.
class Decoder
{
public:
    ~Decoder()
    {
        // Runs before the members are destroyed, so io and the file stream still exist while the
        // demuxer lets go of them; with custom IO, avformat_close_input leaves io to its own
        // deleter.
        if (demuxer != nullptr)
            avformat_close_input(&demuxer);
    }

    bool open(const juce::File& file, juce::String& error)
    {
        quietenFfmpeg();
        // Owned here and passed as opaque to readBytes and seekTo.
        input = std::make_unique<juce::FileInputStream>(file);
        if (input->failedToOpen())
        {
            error = "cannot be read (" + input->getStatus().getErrorMessage() + ")";
            return false;
        }
        auto* buffer = static_cast<unsigned char*>(av_malloc(ioBufferSize));
        // Write flag 0, a read callback and a seek callback.
        io.reset(avio_alloc_context(buffer, ioBufferSize, 0, input.get(), readBytes, nullptr, seekTo));
        demuxer = avformat_alloc_context();
        if (io == nullptr || demuxer == nullptr)
        {
            // Once io exists it owns the buffer and frees it with itself.
            if (io == nullptr)
                av_free(buffer);
            error = "cannot be read (out of memory)";
            return false;
        }
        const AVInputFormat* format = nullptr;
        const auto name = file.getFileName();
        // Each step needs the one before: the format from recognise, streamIndex from
        // findAudioStream.
        return recognise(name, format, error) && openDemuxer(name, *format, error) && findAudioStream(error)
               && openDecoder(error);
    }

    Tags tags() const
    {
        Tags t;
        // The container's dictionary before the stream's; a tag already found is not replaced, so
        // a file-level title wins over the stream's.
        for (auto* dictionary : { demuxer->metadata, demuxer->streams[streamIndex]->metadata })
            for (auto [key, value] : { std::pair { "title", &t.title }, std::pair { "artist", &t.artist },
                                       std::pair { "album", &t.album } })
                if (const auto* entry = av_dict_get(dictionary, key, nullptr, 0); entry != nullptr && value->isEmpty())
                    *value = juce::String::fromUTF8(entry->value);
        return t;
    }

    // Appends the next decoded frames to planes; false at the end of the
    // stream or on a failure (problem says which).
    bool next(std::vector<std::vector<float>>& planes)
    {
        for (;;)
        {
            // Frames the decoder already holds are taken before another packet is read.
            const int received = avcodec_receive_frame(decoder.get(), frame.get());
            if (received >= 0)
            {
                append(planes);
                return true;
            }
            if (received == AVERROR_EOF)
                return false;
            if (received != AVERROR(EAGAIN))
                return fail(received);
            // After the null packet, EAGAIN means nothing more will come: a clean end with problem
            // left empty.
            if (draining)
                return false;

            const int read = av_read_frame(demuxer, packet.get());
            if (read == AVERROR_EOF)
            {
                // A null packet puts the decoder into draining, so its delayed frames come out.
                draining = true;
                if (const int sent = avcodec_send_packet(decoder.get(), nullptr); sent < 0)
                    return fail(sent);
                continue;
            }
            if (read < 0)
                return fail(read);
            // Packets of other streams are dropped.
            if (packet->stream_index == streamIndex)
            {
                countSignalledLength(*packet);
                const int sent = avcodec_send_packet(decoder.get(), packet.get());
                av_packet_unref(packet.get());
                if (sent < 0)
                    return fail(sent);
            }
            else
                av_packet_unref(packet.get());
        }
    }

    // FFmpeg 5.1 drops an MP4's priming but decodes its padding: the length
    // the file gives (its packets' durations less the skipped samples) is
    // where the audio ends. Unknown (-1) for the other containers, which
    // FFmpeg trims itself.
    std::int64_t signalledLength() const { return isMp4 ? signalled : -1; }

    // Filled by open and next; decoded counts the samples per channel handed out so far.
    FileType type = FileType::mp3;
    int channels = 0, rate = 0, bitrateKbps = 0;
    std::int64_t decoded = 0;
    juce::String problem;

private:
    // By content, among our four containers alone. A guess (text that might
    // be an Ogg page, a byte that might start an MP3 frame) is no file of
    // ours, and a playlist or script is named for what it is.
    bool recognise(const juce::String& name, const AVInputFormat*& format, juce::String& error)
    {
        // Reads at most 1 MiB to probe, with the file name as a hint; a score below
        // AVPROBE_SCORE_RETRY is taken as a guess.
        const int score = av_probe_input_buffer2(io.get(), &format, name.toRawUTF8(), nullptr, 0, 1 << 20);
        if (score < AVPROBE_SCORE_RETRY || format == nullptr)
        {
            error = "not a WAV, AIFF, FLAC, MP3, AAC (MP4), Opus or Vorbis file";
            return false;
        }
        // A demuxer name may list several names separated by commas; one of them in
        // allowedDemuxers is enough.
        if (av_match_list(format->name, allowedDemuxers, ',') <= 0)
        {
            error = "is " + describeRefused(*format) + ", not an audio file; refused without reading what it names";
            return false;
        }
        return true;
    }

    // Reading through our stream of the named file only: no protocol but
    // the file, no demuxer but ours, and no other file opened.
    bool openDemuxer(const juce::String& name, const AVInputFormat& format, juce::String& error)
    {
        demuxer->pb = io.get();
        // Custom IO: avformat_open_input neither opens nor closes the file itself.
        demuxer->flags |= AVFMT_FLAG_CUSTOM_IO;
        demuxer->io_open = refuseToOpen;
        AVDictionary* options = nullptr;
        // Whitelists of the file protocol and the three demuxers, so neither another protocol nor
        // another format is opened.
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        av_dict_set(&options, "format_whitelist", allowedDemuxers, 0);
        const int opened = avformat_open_input(&demuxer, name.toRawUTF8(), &format, &options);
        av_dict_free(&options);
        if (opened < 0)
        {
            demuxer = nullptr; // freed by avformat_open_input
            error = "damaged or unsupported: " + ffmpegError(opened);
            return false;
        }
        // FFmpeg's MP4 demuxer is named "mov,mp4,...", so it starts with "mov".
        isMp4 = juce::String(demuxer->iformat->name).startsWith("mov");
        // Reads ahead to fill in the codec parameters; the packets read are kept and returned
        // later by av_read_frame.
        if (const int found = avformat_find_stream_info(demuxer, nullptr); found < 0)
        {
            error = "damaged or unsupported: " + ffmpegError(found);
            return false;
        }
        return true;
    }

    // The audio stream, of one of the four codecs.
    bool findAudioStream(juce::String& error)
    {
        streamIndex = av_find_best_stream(demuxer, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (streamIndex < 0)
        {
            error = "holds no audio stream";
            return false;
        }
        const auto& parameters = *demuxer->streams[streamIndex]->codecpar;
        const std::pair<AVCodecID, FileType> known[] = { { AV_CODEC_ID_MP3, FileType::mp3 },
                                                         { AV_CODEC_ID_AAC, FileType::aac },
                                                         { AV_CODEC_ID_OPUS, FileType::opus },
                                                         { AV_CODEC_ID_VORBIS, FileType::vorbis } };
        const auto* match = std::find_if(std::begin(known), std::end(known),
                                         [&](const auto& k) { return k.first == parameters.codec_id; });
        if (match == std::end(known))
        {
            error = "holds " + juce::String(avcodec_get_name(parameters.codec_id))
                    + " audio; Vantor reads MP3, AAC, Opus and Vorbis";
            return false;
        }
        type = match->second;
        // The container's bit rate in bit/s; 0 when it is unknown, which becomes 0 kb/s: 127999
        // becomes 127.
        bitrateKbps = (int) (parameters.bit_rate / 1000);
        return true;
    }

    bool openDecoder(juce::String& error)
    {
        const auto& parameters = *demuxer->streams[streamIndex]->codecpar;
        const auto* codec = avcodec_find_decoder(parameters.codec_id);
        decoder.reset(avcodec_alloc_context3(codec));
        if (codec == nullptr || decoder == nullptr
            || avcodec_parameters_to_context(decoder.get(), &parameters) < 0)
        {
            error = "cannot be decoded: this FFmpeg has no decoder for it";
            return false;
        }
        // Lets the decoder read the packets' timestamps and skip information in the stream's time
        // base.
        decoder->pkt_timebase = demuxer->streams[streamIndex]->time_base;
        if (const int ready = avcodec_open2(decoder.get(), codec, nullptr); ready < 0)
        {
            error = "cannot be decoded (" + ffmpegError(ready) + ")";
            return false;
        }
        // Taken from the opened decoder, not from the container's parameters.
        channels = decoder->ch_layout.nb_channels;
        rate = decoder->sample_rate;
        packet.reset(av_packet_alloc());
        frame.reset(av_frame_alloc());
        return packet != nullptr && frame != nullptr;
    }

    std::unique_ptr<juce::FileInputStream> input;
    Io io;
    AVFormatContext* demuxer = nullptr;
    CodecContext decoder;
    Packet packet;
    Frame frame;
    int streamIndex = -1;
    bool draining = false, isMp4 = false;
    std::int64_t signalled = 0;

    bool fail(int code)
    {
        // Seconds decoded so far, to two places: 96000 samples at 48000 Hz give "2.00 s".
        // max(rate, 1) keeps a rate of 0 from dividing.
        problem = "damaged: cannot be decoded after " + juce::String((double) decoded / std::max(rate, 1), 2) + " s ("
                  + ffmpegError(code) + ")";
        return false;
    }

    void countSignalledLength(const AVPacket& p)
    {
        const auto* stream = demuxer->streams[streamIndex];
        // A packet's duration in the stream's time base, rescaled to samples at the decoder's
        // rate.
        signalled += av_rescale_q(p.duration, stream->time_base, AVRational { 1, rate });
        size_t size = 0;
        // Skip-samples side data starts with two 32-bit counts, samples to skip at the start and
        // at the end, and both come off the length.
        if (const auto* skip = av_packet_get_side_data(&p, AV_PKT_DATA_SKIP_SAMPLES, &size); skip != nullptr && size >= 8)
        {
            std::uint32_t start = 0, end = 0;
            std::memcpy(&start, skip, 4);
            std::memcpy(&end, skip + 4, 4);
            signalled -= (std::int64_t) start + end;
        }
    }

    void append(std::vector<std::vector<float>>& planes)
    {
        const int n = frame->nb_samples;
        const auto format = (AVSampleFormat) frame->format;
        const bool planar = av_sample_fmt_is_planar(format) != 0;
        planes.resize((size_t) channels);
        for (int ch = 0; ch < channels; ++ch)
        {
            auto& plane = planes[(size_t) ch];
            const auto at = plane.size();
            plane.resize(at + (size_t) n);
            const auto* base = frame->extended_data[planar ? ch : 0];
            // Packed frames interleave the channels in plane 0: for stereo, channel 1's sample i
            // is at 2i + 1.
            const int stride = planar ? 1 : channels, offset = planar ? 0 : ch;
            for (int i = 0; i < n; ++i)
            {
                const int k = i * stride + offset;
                float v = 0.0f;
                switch (av_get_packed_sample_fmt(format))
                {
                    case AV_SAMPLE_FMT_FLT: v = reinterpret_cast<const float*>(base)[k]; break;
                    case AV_SAMPLE_FMT_DBL: v = (float) reinterpret_cast<const double*>(base)[k]; break;
                    // 16-bit samples over 32768 and 32-bit over 2^31 lie in [-1, 1).
                    case AV_SAMPLE_FMT_S16: v = reinterpret_cast<const std::int16_t*>(base)[k] / 32768.0f; break;
                    case AV_SAMPLE_FMT_S32: v = (float) (reinterpret_cast<const std::int32_t*>(base)[k] / 2147483648.0); break;
                    default: break;
                }
                plane[at + (size_t) i] = v;
            }
        }
        decoded += n;
        // Releases the frame's buffers so avcodec_receive_frame can fill it again.
        av_frame_unref(frame.get());
    }

    static int readBytes(void* opaque, std::uint8_t* data, int size)
    {
        const int n = static_cast<juce::FileInputStream*>(opaque)->read(data, size);
        // AVIO wants AVERROR_EOF rather than 0 at the end of the file.
        return n > 0 ? n : AVERROR_EOF;
    }

    static std::int64_t seekTo(void* opaque, std::int64_t offset, int whence)
    {
        auto& in = *static_cast<juce::FileInputStream*>(opaque);
        // AVSEEK_FORCE is only a hint and is masked off; AVSEEK_SIZE asks for the file's length.
        switch (whence & ~AVSEEK_FORCE)
        {
            case AVSEEK_SIZE: return in.getTotalLength();
            case SEEK_SET: break;
            case SEEK_CUR: offset += in.getPosition(); break;
            case SEEK_END: offset += in.getTotalLength(); break;
            default: return -1;
        }
        return in.setPosition(offset) ? offset : -1;
    }
};

// Reads a lossy file front to back as it decodes; reading from an earlier
// place starts the decoder again. Samples are floats.
class LossyReader : public juce::AudioFormatReader
{
public:
    // No stream is given to the base class: restart opens the file again by name.
    LossyReader(const juce::File& f, const juce::String& label, int channels, int rate, juce::int64 length)
        : AudioFormatReader(nullptr, label), file(f)
    {
        sampleRate = rate;
        numChannels = (unsigned) channels;
        lengthInSamples = length;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples(int* const* dest, int numDest, int offset, juce::int64 start, int numSamples) override
    {
        // Zeroed first, so channels and samples beyond the decoded audio read as silence.
        for (int ch = 0; ch < numDest; ++ch)
            if (dest[ch] != nullptr)
                std::memset(dest[ch] + offset, 0, sizeof(int) * (size_t) numSamples);
        // The request is clamped to [0, length]: 100 samples from 950 in a file of 1000 copy 50
        // and leave the other 50 at zero.
        const auto first = juce::jlimit<juce::int64>(0, lengthInSamples, start);
        const auto end = juce::jlimit<juce::int64>(0, lengthInSamples, start + numSamples);
        if (end <= first)
            return true;
        // A read before the decoded position starts decoding from the beginning again; later reads
        // go on from where it stopped.
        if (decoder == nullptr || first < position)
            if (! restart())
                return false;
        // Decodes until planes reach the request's end; false when the stream ends or fails first.
        while (position + (juce::int64) pending() < end)
            if (! decoder->next(planes))
                return false;

        // Drop what lies before the request; hand over what it covers.
        const auto skip = (size_t) (first - position);
        const auto count = (size_t) (end - first);
        for (int ch = 0; ch < std::min(numDest, (int) numChannels); ++ch)
            if (dest[ch] != nullptr)
                std::memcpy(dest[ch] + offset + (first - start), planes[(size_t) ch].data() + skip, count * sizeof(float));
        for (auto& plane : planes)
            plane.erase(plane.begin(), plane.begin() + (std::ptrdiff_t) (skip + count));
        position = end;
        return true;
    }

private:
    juce::File file;
    std::unique_ptr<Decoder> decoder;
    std::vector<std::vector<float>> planes;
    juce::int64 position = 0; // of planes' first sample

    size_t pending() const { return planes.empty() ? 0 : planes[0].size(); }

    bool restart()
    {
        decoder = std::make_unique<Decoder>();
        planes.assign(numChannels, {});
        position = 0;
        juce::String error;
        // Fails when the file no longer opens or decodes to another channel count.
        return decoder->open(file, error) && decoder->channels == (int) numChannels;
    }
};

juce::String textOf(const char* data, size_t size)
{
    // Text ends at the first NUL or at size, whichever comes first, and is trimmed.
    size_t length = 0;
    while (length < size && data[length] != 0)
        ++length;
    return juce::String::fromUTF8(data, (int) length).trim();
}
} // namespace

const std::vector<CodecFacts>& lossyCodecs()
{
    return codecs;
}

juce::String lossyExtensions()
{
    // The extensions in the table's order: ".mp3, .m4a, .opus, .ogg".
    juce::StringArray names;
    for (const auto& codec : codecs)
        names.add(codec.extension);
    return names.joinIntoString(", ");
}

const CodecFacts* codecFacts(FileType type)
{
    for (const auto& codec : codecs)
        if (codec.type == type)
            return &codec;
    return nullptr;
}

juce::String bitrateProblem(const CodecFacts& codec, int kbps)
{
    const bool listed = std::find(codec.bitrates.begin(), codec.bitrates.end(), kbps) != codec.bitrates.end();
    // A codec with a list takes only its listed rates; one without takes any whole number in its
    // range.
    if (codec.bitrates.empty() ? (kbps >= codec.lowestKbps && kbps <= codec.highestKbps) : listed)
        return {};
    juce::String allowed;
    if (codec.bitrates.empty())
        allowed = juce::String(codec.lowestKbps) + " to " + juce::String(codec.highestKbps);
    else
    {
        juce::StringArray list;
        for (int b : codec.bitrates)
            list.add(juce::String(b));
        // All but the last joined by commas, then "or" and the last: "32, 40, ... 256 or 320".
        allowed = list.joinIntoString(", ", 0, list.size() - 1) + " or " + list[list.size() - 1];
    }
    return juce::String(codec.label) + " cannot take " + juce::String(kbps) + " kb/s; it takes " + allowed + " kb/s";
}

int nearestCodecRate(const CodecFacts& codec, double inputRate)
{
    int best = codec.rates.front();
    // Ties go to the higher rate: Vorbis at 27025 Hz is 4975 from both 22050 and 32000 and gets
    // 32000. Opus always gets 48000.
    for (int r : codec.rates)
        if (std::abs(r - inputRate) < std::abs(best - inputRate)
            || (std::abs(r - inputRate) == std::abs(best - inputRate) && r > best))
            best = r;
    return best;
}

int defaultBitrate(const CodecFacts& codec, int numChannels)
{
    // Stereo takes the codec's default; mono takes the highest accepted rate at or below half of
    // it: MP3 160 (half of 320), AAC 128, Opus 64, Vorbis 160.
    if (numChannels > 1)
        return codec.defaultKbps;
    // The nearest the codec takes to half, rounding down.
    int best = codec.lowestKbps;
    for (int kbps = codec.lowestKbps; kbps <= codec.defaultKbps / 2; ++kbps)
        if (bitrateProblem(codec, kbps).isEmpty())
            best = kbps;
    return best;
}

void chooseEncoding(const CodecFacts& codec, double inputRate, int numChannels, std::optional<int> bitrateKbps,
                    OutputFormat& chosen)
{
    // An explicit rate is taken as given; bitrateProblem is not consulted here.
    chosen.bitrateKbps = bitrateKbps.value_or(defaultBitrate(codec, numChannels));
    chosen.encodedRate = nearestCodecRate(codec, inputRate);
    // The note appears only when the rate changes: 44100 Hz into Opus is noted as encoded at 48000
    // Hz.
    if (chosen.encodedRate != (int) inputRate)
        chosen.note = juce::String(codec.label) + " cannot hold " + juce::String(inputRate, 0) + " Hz: encoded at "
                      + juce::String(chosen.encodedRate) + " Hz (converted with libsoxr)";
}

juce::String describeEncoding(const OutputFormat& format, int numChannels)
{
    const auto& codec = *codecFacts(format.type);
    return juce::String(codec.label) + ", " + (numChannels == 1 ? "mono" : "stereo") + ", "
           + juce::String(format.encodedRate) + " Hz, " + juce::String(format.bitrateKbps) + " kb/s (" + codec.encoder
           + ")";
}

juce::String describeLossyInput(const InputFile& input, int numChannels, double sampleRate)
{
    return formatLabel(input.type, false) + ", " + (numChannels == 1 ? "mono" : "stereo") + ", "
           + juce::String(sampleRate, 0) + " Hz, lossy"
           + (input.lossyBitrateKbps > 0 ? " (" + juce::String(input.lossyBitrateKbps) + " kb/s)" : juce::String())
           + ", decoded to " + describeSamples(input.format);
}

std::unique_ptr<juce::AudioFormatWriter> createLossyWriter(const OutputFormat& format,
                                                           std::unique_ptr<juce::OutputStream> stream,
                                                           double sampleRate, int numChannels, const Tags& tags,
                                                           juce::String& error)
{
    // The writer takes the stream over through JUCE's base class, which deletes it; a writer that
    // fails to open takes the stream with it.
    auto writer = std::make_unique<LossyWriter>(stream.release(), format, sampleRate, numChannels);
    if (! writer->open(tags, error))
        return nullptr;
    return writer;
}

juce::String finishLossyWriter(juce::AudioFormatWriter& writer)
{
    // Other writers have nothing to finish here and report nothing.
    auto* lossy = dynamic_cast<LossyWriter*>(&writer);
    return lossy != nullptr ? lossy->finish() : juce::String();
}

bool openLossy(const juce::File& file, InputFile& input, juce::String& error)
{
    // Decoded through once: the length is known only at the end, and a damaged
    // stream is refused before anything is rendered from it.
    Decoder decoder;
    if (! decoder.open(file, error))
        return false;
    std::vector<std::vector<float>> planes;
    while (decoder.next(planes))
        planes.assign((size_t) decoder.channels, {});
    // next returns false both at the end and on a failure; problem tells them apart.
    if (decoder.problem.isNotEmpty())
    {
        error = decoder.problem;
        return false;
    }
    auto length = decoder.decoded;
    // For MP4, the shorter of the decoded length and the length the file gives; the other
    // containers keep the decoded length.
    if (const auto signalled = decoder.signalledLength(); signalled >= 0)
        length = std::min(length, signalled);

    input.type = decoder.type;
    input.isAifc = false;
    // Decoded audio is 32-bit float.
    input.format = { 32, 32, true };
    input.tags = decoder.tags();
    input.lossyBitrateKbps = decoder.bitrateKbps;
    input.reader = std::make_unique<LossyReader>(file, formatLabel(decoder.type, false), decoder.channels, decoder.rate,
                                                 length);
    error.clear();
    return true;
}

// AIFF's NAME and AUTH chunks and WAV's LIST INFO with INAM, IART and IPRD; the first value found
// for a tag wins over later ones.
Tags tagsOfChunks(const std::vector<MetadataChunk>& metadata)
{
    Tags tags;
    auto set = [](juce::String& tag, const juce::String& value) {
        if (tag.isEmpty())
            tag = value;
    };
    for (const auto& chunk : metadata)
    {
        const auto* data = static_cast<const char*>(chunk.data.getData());
        const auto size = chunk.data.getSize();
        if (std::memcmp(chunk.id, "NAME", 4) == 0)
            set(tags.title, textOf(data, size));
        else if (std::memcmp(chunk.id, "AUTH", 4) == 0)
            set(tags.artist, textOf(data, size));
        else if (std::memcmp(chunk.id, "LIST", 4) == 0 && size >= 4 && std::memcmp(data, "INFO", 4) == 0)
        {
            // Sub-chunks: ID, little-endian size, text, padded to even.
            for (size_t at = 4; at + 8 <= size;)
            {
                // Little-endian; the top byte is widened to 32 bits unsigned before its shift so
                // it cannot overflow an int.
                const auto length = (size_t) ((std::uint8_t) data[at + 4] | (std::uint8_t) data[at + 5] << 8
                                              | (std::uint8_t) data[at + 6] << 16 | (std::uint32_t) (std::uint8_t) data[at + 7] << 24);
                // The loop keeps at + 8 <= size, so size - at - 8 cannot wrap; a sub-chunk
                // claiming more than is left ends the scan.
                if (length > size - at - 8)
                    break;
                const auto text = textOf(data + at + 8, length);
                if (std::memcmp(data + at, "INAM", 4) == 0)
                    set(tags.title, text);
                else if (std::memcmp(data + at, "IART", 4) == 0)
                    set(tags.artist, text);
                else if (std::memcmp(data + at, "IPRD", 4) == 0)
                    set(tags.album, text);
                // Odd lengths are padded: a 5-byte text moves on by 8 + 5 + 1 = 14 bytes.
                at += 8 + length + (length & 1);
            }
        }
    }
    return tags;
}

Tags tagsOfFlac(const juce::File& file)
{
    Tags tags;
    FLAC__StreamMetadata* comments = nullptr;
    // Reads the Vorbis comment block by path; no block, or a file libFLAC cannot read, gives empty
    // tags.
    if (! FLAC__metadata_get_tags(file.getFullPathName().toRawUTF8(), &comments) || comments == nullptr)
        return tags;
    const auto& block = comments->data.vorbis_comment;
    for (FLAC__uint32 i = 0; i < block.num_comments; ++i)
    {
        const auto entry = juce::String::fromUTF8(reinterpret_cast<const char*>(block.comments[i].entry),
                                                  (int) block.comments[i].length);
        // Keys are compared in upper case, so "Title=" and "TITLE=" both count; the first of each
        // wins.
        const auto key = entry.upToFirstOccurrenceOf("=", false, false).toUpperCase();
        const auto value = entry.fromFirstOccurrenceOf("=", false, false);
        for (auto [name, tag] : { std::pair { "TITLE", &tags.title }, std::pair { "ARTIST", &tags.artist },
                                  std::pair { "ALBUM", &tags.album } })
            if (key == name && tag->isEmpty())
                *tag = value;
    }
    // The block FLAC__metadata_get_tags made is ours to delete.
    FLAC__metadata_object_delete(comments);
    return tags;
}
} // namespace vantor::render
