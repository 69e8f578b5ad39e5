#include "engine/video/MovieDecoder.h"

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libswscale/swscale.h>
}

namespace EngineHost {
namespace {

// Frames decoded ahead of playback: enough to hide a slow frame, few enough to stay small.
constexpr std::size_t kFramesAhead = 4;

std::string FfmpegText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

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

MovieDecoder::MovieDecoder(std::string path)
    : m_path(std::move(path))
    , m_worker([this](std::stop_token stop) { Decode(stop); })
{
}

MovieDecoder::~MovieDecoder()
{
    m_worker.request_stop();
    m_worker.join();
}

std::optional<MovieFrame> MovieDecoder::TakeFrameAt(double seconds)
{
    std::optional<MovieFrame> due;
    {
        std::lock_guard lock(m_lock);
        while (!m_frames.empty() && m_frames.front().seconds <= seconds) {
            due = std::move(m_frames.front());
            m_frames.pop_front();
        }
    }
    if (due)
        m_room.notify_all();
    return due;
}

std::string MovieDecoder::failure() const
{
    std::lock_guard lock(m_lock);
    return m_failure;
}

bool MovieDecoder::Push(MovieFrame frame, const std::stop_token& stop)
{
    std::unique_lock lock(m_lock);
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

        const std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
        const std::unique_ptr<AVFrame, FrameFree> picture(av_frame_alloc());
        std::unique_ptr<SwsContext, ScalerFree> scaler;
        const double timeBase = av_q2d(stream->time_base);
        const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        const double frameStep = stream->avg_frame_rate.num > 0 ? 1.0 / av_q2d(stream->avg_frame_rate) : 1.0 / 25;
        double nextSeconds = 0;

        // Takes every picture the decoder has ready; false when asked to stop.
        const auto drain = [&]() -> bool {
            for (;;) {
                const int received = avcodec_receive_frame(decoder.get(), picture.get());
                if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                    return true;
                if (received < 0)
                    throw DecodeFailure("a picture does not decode: " + FfmpegText(received));
                MovieFrame frame;
                frame.width = picture->width;
                frame.height = picture->height;
                const std::int64_t stamp = picture->best_effort_timestamp;
                frame.seconds = stamp == AV_NOPTS_VALUE ? nextSeconds : static_cast<double>(stamp - start) * timeBase;
                nextSeconds = frame.seconds + frameStep;
                scaler.reset(sws_getCachedContext(scaler.release(), frame.width, frame.height,
                                                  static_cast<AVPixelFormat>(picture->format), frame.width, frame.height,
                                                  AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
                if (!scaler)
                    throw DecodeFailure("cannot convert the pictures to RGBA");
                frame.rgba.resize(static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) * 4);
                std::uint8_t* planes[4] = {frame.rgba.data(), nullptr, nullptr, nullptr};
                const int strides[4] = {frame.width * 4, 0, 0, 0};
                sws_scale(scaler.get(), picture->data, picture->linesize, 0, frame.height, planes, strides);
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
            const bool ours = packet->stream_index == streamIndex;
            const int sent = ours ? avcodec_send_packet(decoder.get(), packet.get()) : 0;
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN))
                throw DecodeFailure("a packet does not decode: " + FfmpegText(sent));
            if (ours && !drain())
                return;
        }
    } catch (const std::exception& error) {
        std::lock_guard lock(m_lock);
        m_failure = error.what();
    }
}

} // namespace EngineHost
