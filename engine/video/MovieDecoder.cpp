/*
 * Decodes one movie on a worker thread and hands its pictures to the main thread through a short
 * queue. Decode opens the file, then reads packets in a loop: video packets become RGBA frames
 * that Push queues, waiting while the queue is full, and audio packets go straight to the sound
 * stream. TakeFrameAt removes due frames and wakes the waiting worker. m_lock guards the queue,
 * the failure text and the sound stream pointer, while pause and volume are atomics so that they
 * can be set before the stream exists.
 */
#include "engine/video/MovieDecoder.h"

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
#include <libswscale/swscale.h>
}

namespace EngineHost {
namespace {

// Frames decoded ahead of playback: enough to hide a slow frame, few enough to stay small.
constexpr std::size_t kFramesAhead = 4;

// The result of av_strerror is not checked because it writes a generic message even for a code it
// does not know.
std::string FfmpegText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// FFmpeg's close and free functions take the address of a pointer and null it; here that is the
// deleter's own parameter, which unique_ptr no longer needs.
struct FormatClose {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerFree {
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

class DecodeFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace

// The worker may run before the constructor returns, so everything Decode uses must be initialised
// before m_worker.
MovieDecoder::MovieDecoder(std::string path, std::shared_ptr<SoundOutput> sound)
    : m_path(std::move(path))
    , m_output(std::move(sound))
    , m_worker([this](std::stop_token stop) { Decode(stop); })
{
}

MovieDecoder::~MovieDecoder()
{
    // The stop request also wakes a Push that waits for room. The join must finish before the
    // queue and the mutex are destroyed, since the worker uses both.
    m_worker.request_stop();
    m_worker.join();
}

std::optional<MovieFrame> MovieDecoder::TakeFrameAt(double seconds)
{
    std::optional<MovieFrame> due;
    {
        std::lock_guard lock(m_lock);
        // With frames at 0.00, 0.04, 0.08 and 0.12 and a time of 0.09, three are removed, 0.08 is
        // returned and 0.12 stays queued.
        while (!m_frames.empty() && m_frames.front().seconds <= seconds) {
            due = std::move(m_frames.front());
            m_frames.pop_front();
        }
    }
    // Room appears only when a frame was removed. Notifying after the lock is released lets the
    // worker take the mutex at once.
    if (due)
        m_room.notify_all();
    return due;
}

std::string MovieDecoder::failure() const
{
    std::lock_guard lock(m_lock);
    return m_failure;
}

void MovieDecoder::SetSoundPaused(bool paused)
{
    // The value is stored before the lock is taken. If the stream is not there yet, OpenSound
    // reads the stored value when it publishes the stream, so a change made during opening is not
    // lost.
    if (m_soundPaused.exchange(paused) == paused)
        return;
    std::lock_guard lock(m_lock);
    if (m_sound)
        m_sound->SetPaused(paused);
}

void MovieDecoder::SetSoundVolume(float volume)
{
    // The player sets the volume on each frame it shows, so an unchanged value returns without
    // touching the lock or the stream.
    if (m_soundVolume.exchange(volume) == volume)
        return;
    std::lock_guard lock(m_lock);
    if (m_sound)
        m_sound->SetVolume(volume);
}

bool MovieDecoder::hasSound() const
{
    std::lock_guard lock(m_lock);
    return m_sound != nullptr;
}

// Worker thread.
void MovieDecoder::OpenSound(int rate, int channels)
{
    // The device is opened without holding m_lock, so a slow open does not hold up the main
    // thread.
    std::shared_ptr<SoundStream> stream = m_output->Open(rate, channels);
    if (!stream)
        return;
    std::lock_guard lock(m_lock);
    m_sound = std::move(stream);
    m_sound->SetVolume(m_soundVolume);
    m_sound->SetPaused(m_soundPaused);
}

// Worker thread. Sample layouts other than float and 16-bit (planar or not) play silently.
void MovieDecoder::QueueSound(const AVFrame& frame)
{
    const int channels = frame.ch_layout.nb_channels;
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const auto count = static_cast<std::size_t>(frame.nb_samples) * static_cast<std::size_t>(channels);
    m_samples.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Planar audio has one plane per channel, packed audio a single interleaved one. For
        // planar stereo, i = 5 reads channel 1, index 2; for packed stereo it reads plane 0, index
        // 5.
        const std::size_t channel = planar ? i % static_cast<std::size_t>(channels) : 0;
        const std::size_t index = planar ? i / static_cast<std::size_t>(channels) : i;
        const std::uint8_t* plane = frame.extended_data[channel];
        switch (format) {
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP:
            m_samples[i] = reinterpret_cast<const float*>(plane)[index];
            break;
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P:
            // Maps 16-bit samples to the stream's range: -32768 becomes -1, 16384 becomes 0.5 and
            // 32767 ends just below 1.
            m_samples[i] = reinterpret_cast<const std::int16_t*>(plane)[index] / 32768.0f;
            break;
        default:
            return;
        }
    }
    // Copying the pointer under the lock keeps the stream alive, and queuing after the lock is
    // released keeps a slow device from blocking the main thread.
    std::shared_ptr<SoundStream> sound;
    {
        std::lock_guard lock(m_lock);
        sound = m_sound;
    }
    if (sound)
        sound->Queue(m_samples);
}

bool MovieDecoder::Push(MovieFrame frame, const std::stop_token& stop)
{
    std::unique_lock lock(m_lock);
    // The wait gives the result of the size test, so a stop request makes it false only while the
    // queue is full; with room left the frame is still queued.
    if (!m_room.wait(lock, stop, [this] { return m_frames.size() < kFramesAhead; }))
        return false;
    m_frames.push_back(std::move(frame));
    return true;
}

// Worker thread. Never lets an exception escape: a failure is kept for the main thread.
void MovieDecoder::Decode(const std::stop_token& stop)
{
    try {
        // The "file:" prefix and the protocol list keep the path a plain local file.
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        AVFormatContext* rawFormat = nullptr;
        const std::string address = "file:" + m_path;
        const int opened = avformat_open_input(&rawFormat, address.c_str(), nullptr, &options);
        // Opening leaves the options it did not use in the dictionary, so it is freed on success
        // and on failure alike, before the throw.
        av_dict_free(&options);
        if (opened < 0)
            throw DecodeFailure("cannot open \"" + m_path + "\": " + FfmpegText(opened));
        const std::unique_ptr<AVFormatContext, FormatClose> format(rawFormat);
        if (const int found = avformat_find_stream_info(format.get(), nullptr); found < 0)
            throw DecodeFailure("cannot read the streams: " + FfmpegText(found));
        const AVCodec* codec = nullptr;
        const int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (streamIndex < 0 || !codec)
            throw DecodeFailure("no video stream that this build decodes");
        const AVStream* stream = format->streams[streamIndex];

        const std::unique_ptr<AVCodecContext, CodecFree> decoder(avcodec_alloc_context3(codec));
        if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
            throw DecodeFailure("cannot set up the decoder");
        if (const int ready = avcodec_open2(decoder.get(), codec, nullptr); ready < 0)
            throw DecodeFailure("cannot open the decoder: " + FfmpegText(ready));

        // The sound track, when there is an output for it; any trouble with it leaves the movie silent.
        std::unique_ptr<AVCodecContext, CodecFree> soundDecoder;
        const AVCodec* soundCodec = nullptr;
        // Passing the video stream's index asks FFmpeg to prefer an audio track related to that
        // picture. Without an output no track is looked for.
        const int soundIndex =
            m_output ? av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, streamIndex, &soundCodec, 0) : -1;
        if (soundIndex >= 0 && soundCodec) {
            soundDecoder.reset(avcodec_alloc_context3(soundCodec));
            if (soundDecoder &&
                avcodec_parameters_to_context(soundDecoder.get(), format->streams[soundIndex]->codecpar) >= 0 &&
                avcodec_open2(soundDecoder.get(), soundCodec, nullptr) >= 0)
                OpenSound(soundDecoder->sample_rate, soundDecoder->ch_layout.nb_channels);
            else
                soundDecoder.reset();
        }
        const std::unique_ptr<AVFrame, FrameFree> sound(av_frame_alloc());
        const auto decodeSound = [&] {
            if (!hasSound())
                return;
            while (avcodec_receive_frame(soundDecoder.get(), sound.get()) >= 0) {
                QueueSound(*sound);
                av_frame_unref(sound.get());
            }
        };

        const std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
        const std::unique_ptr<AVFrame, FrameFree> picture(av_frame_alloc());
        std::unique_ptr<SwsContext, ScalerFree> scaler;
        const double timeBase = av_q2d(stream->time_base);
        // Some files do not start at timestamp 0. With a time base of 1/90000 and a start of 9000,
        // stamp 12600 is due at 3600 / 90000 = 0.04 seconds.
        const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        // The spacing is used only for pictures without a timestamp: 0.04 seconds at 25 frames a
        // second, which is also the fallback when the rate is unknown.
        const double frameStep = stream->avg_frame_rate.num > 0 ? 1.0 / av_q2d(stream->avg_frame_rate) : 1.0 / 25;
        double nextSeconds = 0;

        // Takes every picture the decoder has ready; false when asked to stop.
        const auto drain = [&]() -> bool {
            for (;;) {
                const int received = avcodec_receive_frame(decoder.get(), picture.get());
                // EAGAIN means the decoder needs another packet, and EOF that it has given
                // everything after the final flush; neither is a failure.
                if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                    return true;
                if (received < 0)
                    throw DecodeFailure("a picture does not decode: " + FfmpegText(received));
                MovieFrame frame;
                frame.width = picture->width;
                frame.height = picture->height;
                const std::int64_t stamp = picture->best_effort_timestamp;
                frame.seconds = stamp == AV_NOPTS_VALUE ? nextSeconds : static_cast<double>(stamp - start) * timeBase;
                // Updated from timed pictures too, so an untimed one follows its predecessor by
                // one step: after 0.40 at 25 frames a second it is due at 0.44.
                nextSeconds = frame.seconds + frameStep;
                // FFmpeg reuses the old scaler if size and format are unchanged and otherwise
                // frees it, so ownership is released to the call and the result is taken back.
                // This also handles a size change mid-movie.
                scaler.reset(sws_getCachedContext(scaler.release(), frame.width, frame.height,
                    static_cast<AVPixelFormat>(picture->format), frame.width, frame.height, AV_PIX_FMT_RGBA,
                    SWS_BILINEAR, nullptr, nullptr, nullptr));
                if (!scaler)
                    throw DecodeFailure("cannot convert the pictures to RGBA");
                // Four bytes a pixel with no row padding, matching the stride below: 1920x1080
                // needs 8,294,400 bytes.
                frame.rgba.resize(static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) * 4);
                std::uint8_t* planes[4] = {frame.rgba.data(), nullptr, nullptr, nullptr};
                const int strides[4] = {frame.width * 4, 0, 0, 0};
                sws_scale(scaler.get(), picture->data, picture->linesize, 0, frame.height, planes, strides);
                // Released before Push, which may wait a long time, so the decoder's picture
                // buffer is not held meanwhile.
                av_frame_unref(picture.get());
                if (!Push(std::move(frame), stop))
                    return false;
            }
        };

        while (!stop.stop_requested()) {
            const int read = av_read_frame(format.get(), packet.get());
            if (read < 0) {
                avcodec_send_packet(decoder.get(), nullptr); // the end: the decoder gives what it holds
                drain();
                return;
            }
            // A sound packet that the decoder refuses is dropped without an error, so damaged
            // audio does not stop the pictures.
            if (soundDecoder && packet->stream_index == soundIndex) {
                if (avcodec_send_packet(soundDecoder.get(), packet.get()) >= 0)
                    decodeSound();
                av_packet_unref(packet.get());
                continue;
            }
            const bool ours = packet->stream_index == streamIndex;
            const int sent = ours ? avcodec_send_packet(decoder.get(), packet.get()) : 0;
            // The packet is reused for the next read, and releasing it before the check covers the
            // throwing path too.
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN))
                throw DecodeFailure("a packet does not decode: " + FfmpegText(sent));
            if (ours && !drain())
                return;
        }
    } catch (const std::exception& error) {
        // Frames queued before the failure stay available to TakeFrameAt.
        std::lock_guard lock(m_lock);
        m_failure = error.what();
    }
}

} // namespace EngineHost
