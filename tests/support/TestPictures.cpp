/*
 * Builds PNG and JPEG files in memory from raw samples, so tests need no picture files. The RGBA
 * functions pass fixed settings to the more general encoders, which return a copy of the library's
 * buffer. The WithDeclared functions work on a finished file and patch only the size in its
 * header, so that header and picture data disagree.
 */
#include "support/TestPictures.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h> // after the two headers it assumes
#include <spng.h>
#include <zlib.h>

#include <memory>
#include <stdexcept>

namespace TestSupport {
namespace {

// PNG stores numbers with the highest byte first: the shifts are 24, 16, 8 and 0, so 0x00010203
// becomes 00 01 02 03. at() throws when the file is too short.
void PutBigEndian32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

} // namespace

std::vector<std::uint8_t> PatternPixels(int width, int height)
{
    // Each factor is widened before multiplying, so a large picture does not overflow int.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    // The cast wraps at 256: byte 37 is 259, stored as 3. The bytes repeat after 256, which is 64
    // pixels, so with a width of 64 all rows are equal.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i * 7);
    return pixels;
}

std::vector<std::uint8_t> EncodePng(int width, int height, const std::vector<std::uint8_t>& rgba)
{
    return EncodePngAs(width, height, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, rgba);
}

std::vector<std::uint8_t> EncodePngAs(
    int width, int height, int colourType, int bitDepth, const std::vector<std::uint8_t>& samples)
{
    const std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> context(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    spng_ihdr header{};
    header.width = static_cast<std::uint32_t>(width);
    header.height = static_cast<std::uint32_t>(height);
    header.bit_depth = static_cast<std::uint8_t>(bitDepth);
    header.color_type = static_cast<std::uint8_t>(colourType);
    // Output mode and header must be set before encoding. SPNG_FMT_PNG means the samples already
    // have the layout the header describes, and FINALIZE writes the closing chunk too.
    if (!context || spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1) != 0 ||
        spng_set_ihdr(context.get(), &header) != 0 ||
        spng_encode_image(context.get(), samples.data(), samples.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0)
        throw std::runtime_error("cannot encode a test PNG");
    std::size_t size = 0;
    int error = 0;
    // Ownership of the buffer passes to the caller, so it is copied into the vector and released
    // with free.
    void* encoded = spng_get_png_buffer(context.get(), &size, &error);
    if (!encoded || error != 0)
        throw std::runtime_error("cannot encode a test PNG");
    std::vector<std::uint8_t> png(static_cast<std::uint8_t*>(encoded), static_cast<std::uint8_t*>(encoded) + size);
    std::free(encoded);
    return png;
}

namespace {

std::vector<std::uint8_t> EncodeJpegFrom(
    int width, int height, int components, J_COLOR_SPACE space, const std::vector<std::uint8_t>& samples)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // Set before jpeg_create_compress, which may already report errors through it.
    info.err = jpeg_std_error(&errors); // a writer error ends the test program: acceptable here
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from null and zero, the library allocates the buffer and grows it as needed.
    // Pointer and size are final only after jpeg_finish_compress.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = space;
    // The defaults depend on in_color_space, so that comes first; the quality comes after, or the
    // defaults would replace it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(components);
    // jpeg_write_scanlines advances next_scanline, which ends the loop and selects the row.
    // `samples` must hold rowBytes times height bytes.
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<JSAMPROW>(samples.data() + rowBytes * info.next_scanline);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<std::uint8_t> jpeg(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return jpeg;
}

} // namespace

std::vector<std::uint8_t> EncodeJpeg(int width, int height, const std::vector<std::uint8_t>& rgba)
{
    // JCS_EXT_RGBA is a libjpeg-turbo extension that reads four bytes per pixel and ignores the
    // fourth.
    return EncodeJpegFrom(width, height, 4, JCS_EXT_RGBA, rgba);
}

std::vector<std::uint8_t> EncodeJpegAs(
    int width, int height, JpegChannels channels, const std::vector<std::uint8_t>& samples)
{
    return channels == JpegChannels::Grey ? EncodeJpegFrom(width, height, 1, JCS_GRAYSCALE, samples)
                                          : EncodeJpegFrom(width, height, 4, JCS_CMYK, samples);
}

std::vector<std::uint8_t> WithDeclaredPngSize(std::vector<std::uint8_t> png, std::uint32_t width, std::uint32_t height)
{
    // Signature (8), then the header chunk: length (4), "IHDR", width, height, 5 more bytes, CRC.
    constexpr std::size_t kType = 12;
    // The header data starts at 8 + 4 + 4 = 16 and is 13 bytes long, which puts the CRC at 29.
    constexpr std::size_t kData = 16;
    constexpr std::size_t kCrc = 29;
    PutBigEndian32(png, kData, width);
    PutBigEndian32(png, kData + 4, height);
    // The CRC covers type and data but not the length, here 29 - 12 = 17 bytes. With the old value
    // a decoder could reject the chunk as damaged before looking at the size.
    const auto crc = crc32(0L, png.data() + kType, static_cast<uInt>(kCrc - kType));
    PutBigEndian32(png, kCrc, static_cast<std::uint32_t>(crc));
    return png;
}

std::vector<std::uint8_t> WithDeclaredJpegSize(
    std::vector<std::uint8_t> jpeg, std::uint16_t width, std::uint16_t height)
{
    // The baseline frame header: ff c0, length (2), precision (1), height (2), width (2).
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc0) {
            // Height precedes width, high byte first: a height of 600 is 0x0258, stored as 02 58.
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width);
            return jpeg;
        }
    }
    throw std::runtime_error("no baseline frame header in the test JPEG");
}

} // namespace TestSupport
