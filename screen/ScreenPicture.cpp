/*
 * Reads single pixels of an RGBA picture and encodes whole pictures as PNG. Encoding finishes in
 * memory before the target file is touched, and a failure of the encoder or of the file system
 * comes out as a ScreenError naming the path.
 */
#include "screen/ScreenPicture.h"

#include "common/ReplaceFile.h"
#include "screen/ScreenError.h"

#include <spng.h>

#include <cstdlib>
#include <memory>
#include <system_error>

namespace PreUpdateScreen {

ScreenPicture::Pixel ScreenPicture::At(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width || y >= height)
        return {};
    // Widened before multiplying, so a large picture does not overflow int. In a picture 10 wide,
    // pixel (3, 2) starts at byte (2 * 10 + 3) * 4 = 92.
    const std::size_t at =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

void WritePng(const ScreenPicture& picture, const std::filesystem::path& path)
{
    const std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> context(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    spng_ihdr header{};
    header.width = static_cast<std::uint32_t>(picture.width);
    header.height = static_cast<std::uint32_t>(picture.height);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    // Holds the first error: each later step runs only while it is 0, so the message below names
    // the step that failed.
    int status = context ? 0 : SPNG_EMEM;
    if (status == 0)
        status = spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1);
    if (status == 0)
        status = spng_set_ihdr(context.get(), &header);
    if (status == 0)
        status = spng_encode_image(
            context.get(), picture.rgba.data(), picture.rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    std::size_t size = 0;
    void* encoded = status == 0 ? spng_get_png_buffer(context.get(), &size, &status) : nullptr;
    if (!encoded || status != 0)
        throw ScreenError("Cannot encode the screenshot \"" + path.string() + "\": " + spng_strerror(status));
    // The encoded buffer belongs to the caller, not to the context, and is released with free.
    const std::unique_ptr<void, void (*)(void*)> owned(encoded, std::free);
    try {
        Tessera::Common::WriteFileReplacing(
            path, {static_cast<const std::uint8_t*>(encoded), size}, Tessera::Common::Durability::None);
    } catch (const std::system_error& error) {
        throw ScreenError("Cannot write the screenshot \"" + path.string() + "\": " + error.what());
    }
}

} // namespace PreUpdateScreen
