#include "engine/PictureDecoding.h"

#include <spng.h>

#include <memory>

namespace EngineHost {
namespace {

// Chunks that the decoder keeps in memory (text, colour profiles, unknown chunks) are small in
// any real picture; a longer one is refused rather than buffered.
constexpr std::size_t kMaximumChunkBytes = std::size_t{4} * 1024 * 1024;
constexpr std::size_t kMaximumKeptChunkBytes = std::size_t{16} * 1024 * 1024;

struct ContextDeleter {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

} // namespace

std::optional<DecodedPicture> DecodePng(std::span<const std::uint8_t> bytes, const PictureSettings& settings)
{
    if (settings.maximumWidth <= 0 || settings.maximumHeight <= 0)
        return std::nullopt;
    const std::unique_ptr<spng_ctx, ContextDeleter> context(spng_ctx_new(0));
    if (!context)
        return std::nullopt;
    spng_ctx* png = context.get();
    // The limits make the library refuse the header itself, before it allocates anything.
    if (spng_set_image_limits(png, static_cast<std::uint32_t>(settings.maximumWidth),
            static_cast<std::uint32_t>(settings.maximumHeight)) != 0 ||
        spng_set_chunk_limits(png, kMaximumChunkBytes, kMaximumKeptChunkBytes) != 0 ||
        spng_set_png_buffer(png, bytes.data(), bytes.size()) != 0)
        return std::nullopt;

    spng_ihdr header{};
    if (spng_get_ihdr(png, &header) != 0)
        return std::nullopt;
    if (header.width > static_cast<std::uint32_t>(settings.maximumWidth) ||
        header.height > static_cast<std::uint32_t>(settings.maximumHeight))
        return std::nullopt;
    std::size_t size = 0;
    if (spng_decoded_image_size(png, SPNG_FMT_RGBA8, &size) != 0 ||
        size != std::size_t{header.width} * std::size_t{header.height} * 4)
        return std::nullopt;

    DecodedPicture picture;
    picture.width = static_cast<int>(header.width);
    picture.height = static_cast<int>(header.height);
    picture.rgba.resize(size);
    if (spng_decode_image(png, picture.rgba.data(), picture.rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0)
        return std::nullopt;
    return picture;
}

} // namespace EngineHost
