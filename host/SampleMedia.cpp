/*
 * Makes a sample picture and a sample movie and returns each as bytes in memory. The picture is
 * computed pixel by pixel and encoded with libspng inside the process. The movie comes from an
 * ffmpeg child process, which writes it into the scratch folder, from where it is read back.
 */
#include "host/SampleMedia.h"

#include "host/ChildProcess.h"
#include "host/Console.h"

#include <fmt/format.h>
#include <spng.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace PreUpdateHost {

std::vector<std::uint8_t> GradientPicturePng(int width, int height, int seed)
{
    // Three bytes per pixel, rows packed without padding; the sizes are widened before
    // multiplying, so the product is not computed in int.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel =
                &pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) *
                    3];
            // Red climbs from 0 to 255 across the row and then wraps with the seed: width 5, x 4,
            // seed 1 gives 255 + 67 = 322, kept as 66. The max avoids dividing by zero when the
            // picture is one pixel wide.
            pixel[0] = static_cast<std::uint8_t>((x * 255 / std::max(1, width - 1) + seed * 67) & 0xFF);
            pixel[1] = static_cast<std::uint8_t>((y * 255 / std::max(1, height - 1) + seed * 31) & 0xFF);
            pixel[2] = static_cast<std::uint8_t>(((x + y) * 127 / std::max(1, width + height) + seed * 97) & 0xFF);
        }
    }
    const std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> encoder(spng_ctx_new(SPNG_CTX_ENCODER), &spng_ctx_free);
    spng_ihdr header{};
    header.width = static_cast<std::uint32_t>(width);
    header.height = static_cast<std::uint32_t>(height);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    int error = spng_set_option(encoder.get(), SPNG_ENCODE_TO_BUFFER, 1);
    // A step runs only if the earlier ones succeeded, so `error` holds the first failure's code
    // for the message below.
    if (!error)
        error = spng_set_ihdr(encoder.get(), &header);
    if (!error)
        error = spng_encode_image(encoder.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    std::size_t length = 0;
    void* png = error ? nullptr : spng_get_png_buffer(encoder.get(), &length, &error);
    if (!png)
        throw std::runtime_error(fmt::format("PNG encoding failed: {}", spng_strerror(error)));
    const auto* bytes = static_cast<const std::uint8_t*>(png);
    std::vector<std::uint8_t> picture(bytes, bytes + length);
    // The encoder handed over ownership of a malloc buffer, so it is released with free once
    // copied.
    std::free(png);
    return picture;
}

std::vector<std::uint8_t> SampleMovie(const std::filesystem::path& scratchFolder, double seconds)
{
    std::filesystem::create_directories(scratchFolder);
    const auto movie = scratchFolder / "splash.mp4";
    const auto log = scratchFolder / "ffmpeg.log";
    const auto status = RunChild("ffmpeg",
        {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=25",
            "-t", fmt::format("{:.2f}", seconds), "-pix_fmt", "yuv420p", "-c:v", "mpeg4", movie.string()},
        {log, {}, {}});
    // An empty status means the program did not start; a nonzero one, below, that it ran and
    // failed.
    if (!status)
        throw UsageError("cannot start ffmpeg, which makes the sample movie (scripts/install-deps.sh installs it)");
    if (*status != 0)
        throw UsageError(
            fmt::format("ffmpeg could not make the sample movie (status {}); see {}", *status, log.string()));
    std::ifstream in(movie, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace PreUpdateHost
