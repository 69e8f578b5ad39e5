/*
 * Turns a movie address into a local path and reads the movie's size and length from its file.
 * MoviePathOfUrl runs first, and its result goes to ProbeMovie, which lets FFmpeg open the file,
 * picks the first real video stream and fills a MovieInfo without decoding for playback. Problems
 * on either path end in a MovieProbeError whose text names the address or file where there is one.
 */
#include "engine/video/MovieProbe.h"

#include "engine/AsciiText.h"

#include <memory>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

namespace EngineHost {
namespace {

std::string FfmpegErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // A negative result means FFmpeg has no description for the code, so the number itself is
    // reported.
    if (av_strerror(code, text, sizeof text) < 0)
        return "error " + std::to_string(code);
    return text;
}

// Decodes %XX escapes; a '%' that starts no valid escape stays as it is.
std::string PercentDecoded(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%4" is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = HexDigitValue(text[i + 1]);
            const int low = HexDigitValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // For "%41" the digits are 4 and 1, giving 4 * 16 + 1 = 65, the letter A. The two
                // digits are then skipped, so decoded output is not decoded again.
                decoded.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        decoded.push_back(text[i]);
    }
    return decoded;
}

// Closes the demuxer and its file on each way out of ProbeMovie, including the throws.
struct FormatContextCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using FormatContext = std::unique_ptr<AVFormatContext, FormatContextCloser>;

} // namespace

std::string MoviePathOfUrl(std::string_view url)
{
    if (url.empty())
        throw MovieProbeError("The movie address is empty");
    constexpr std::string_view kFileScheme = "file://";
    if (StartsWithNoCase(url, kFileScheme)) {
        std::string_view rest = url.substr(kFileScheme.size());
        constexpr std::string_view kLocalHost = "localhost";
        if (StartsWithNoCase(rest, kLocalHost) && rest.substr(kLocalHost.size()).starts_with('/'))
            rest.remove_prefix(kLocalHost.size());
        if (!rest.starts_with('/'))
            throw MovieProbeError("The movie address \"" + std::string(url) + "\" names another host");
        std::string path = PercentDecoded(rest);
        // A decoded NUL would silently cut the path short when it reaches the file system.
        if (path.find('\0') != std::string::npos)
            throw MovieProbeError("The movie address \"" + std::string(url) + "\" holds a NUL character");
        return path;
    }
    // Any other scheme ("http://", "rtmp://", ...) is a stream this player does not open.
    if (const auto separator = url.find("://"); separator != std::string_view::npos) {
        const std::string_view scheme = url.substr(0, separator);
        const bool looksLikeScheme = !scheme.empty() && scheme.find_first_of("/\\") == std::string_view::npos;
        if (looksLikeScheme)
            throw MovieProbeError("The movie address \"" + std::string(url) +
                "\" is not a local file; only file paths and file:// addresses play");
    }
    // Percent signs in a plain path are ordinary characters, so no decoding happens here.
    return std::string(url);
}

MovieInfo ProbeMovie(const std::string& path)
{
    // The "file:" prefix keeps a path such as "pipe:0" or "concat:a|b" a file name.
    const std::string address = "file:" + path;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* rawContext = nullptr;
    const int opened = avformat_open_input(&rawContext, address.c_str(), nullptr, &options);
    av_dict_free(&options); // what the demuxer left unused
    if (opened < 0)
        throw MovieProbeError("Cannot open the movie \"" + path + "\": " + FfmpegErrorText(opened));
    // Ownership starts only after success, because a failed open has already freed the context and
    // left the pointer null.
    FormatContext context(rawContext);

    // Some containers do not give size or length in their header, so FFmpeg may read some packets
    // to find them.
    if (const int found = avformat_find_stream_info(context.get(), nullptr); found < 0)
        throw MovieProbeError("Cannot read the streams of the movie \"" + path + "\": " + FfmpegErrorText(found));

    const AVStream* video = nullptr;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        // A cover picture of a sound file is a video stream of one frame, not a movie.
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            video = stream;
            break;
        }
    }
    if (!video)
        throw MovieProbeError("The file \"" + path + "\" holds no video stream");

    MovieInfo info;
    info.width = video->codecpar->width;
    info.height = video->codecpar->height;
    // The container's length counts in AV_TIME_BASE units, a million to the second: 90,500,000 is
    // 90.5 seconds. The stream's own length uses its time base: 900,000 at 1/90000 is 10 seconds.
    // If neither is known, the length stays 0.
    if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
        info.lengthSeconds = static_cast<double>(context->duration) / AV_TIME_BASE;
    else if (video->duration != AV_NOPTS_VALUE && video->duration > 0)
        info.lengthSeconds = static_cast<double>(video->duration) * av_q2d(video->time_base);
    return info;
}

} // namespace EngineHost
