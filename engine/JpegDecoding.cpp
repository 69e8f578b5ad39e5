#include "engine/PictureDecoding.h"

#include <csetjmp>
#include <cstdint>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h> // after the two headers it assumes
#include <jerror.h>

namespace EngineHost {
namespace {

// A progressive picture may hold any number of scans, each a pass over the whole picture; real
// encoders write about ten. Many more is a crafted file that would keep the decoder busy.
constexpr int kMaximumScans = 500;
// Working memory of the library beyond the pixels (coefficient buffers of progressive pictures).
constexpr long kMaximumWorkingBytes = 256L * 1024 * 1024;

// The library reports a fatal error by calling error_exit, which must not return: it jumps back
// to DecodeJpeg. Only plain C objects live between the jump and its target.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    bool cutShort; // the data ended before the picture did
};

[[noreturn]] void JumpOnError(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); }

// Damaged data that the library can step over is a warning, and the console is not its place.
// Data that ends early, or a marker in the middle of a scan, is also a warning (the library fills
// in the rest): that picture is refused.
void NoteWarning(j_common_ptr info, int level)
{
    if (level >= 0)
        return;
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    ++errors->base.num_warnings;
    if (errors->base.msg_code == JWRN_JPEG_EOF || errors->base.msg_code == JWRN_HIT_MARKER)
        errors->cutShort = true;
}

void BoundScans(j_common_ptr info)
{
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->is_decompressor && decompress->input_scan_number > kMaximumScans) {
        info->err->msg_code = JERR_UNKNOWN_MARKER;
        info->err->error_exit(info);
    }
}

// Four-channel pictures come as CMYK the way Adobe's programs store it (inverted: 255 is no ink),
// which is what other decoders assume too: each colour is its channel scaled by K.
void CmykRowToRgba(std::uint8_t* row, std::size_t pixels)
{
    for (std::size_t i = 0; i < pixels; ++i, row += 4) {
        const unsigned k = row[3];
        row[0] = static_cast<std::uint8_t>((row[0] * k + 127) / 255);
        row[1] = static_cast<std::uint8_t>((row[1] * k + 127) / 255);
        row[2] = static_cast<std::uint8_t>((row[2] * k + 127) / 255);
        row[3] = 255;
    }
}

// Returns false on any failure. `picture` lives in the caller's frame, so a jump out of the
// library skips no destructor; its buffer is resized only between library calls.
bool Decode(std::span<const std::uint8_t> bytes, const PictureSettings& settings, DecodedPicture& picture)
{
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    jpeg_progress_mgr progress{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = JumpOnError;
    errors.base.emit_message = NoteWarning;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = kMaximumWorkingBytes;
    progress.progress_monitor = BoundScans;
    info.progress = &progress;
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width == 0 || info.image_height == 0 ||
        info.image_width > static_cast<JDIMENSION>(settings.maximumWidth) ||
        info.image_height > static_cast<JDIMENSION>(settings.maximumHeight)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    picture.width = static_cast<int>(info.output_width);
    picture.height = static_cast<int>(info.output_height);
    const std::size_t rowBytes = std::size_t{info.output_width} * 4;
    try {
        picture.rgba.resize(rowBytes * info.output_height);
    } catch (...) {
        jpeg_destroy_decompress(&info);
        throw;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = picture.rgba.data() + rowBytes * info.output_scanline;
        if (jpeg_read_scanlines(&info, &row, 1) == 1 && cmyk)
            CmykRowToRgba(row, info.output_width);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return !errors.cutShort;
}

} // namespace

std::optional<DecodedPicture> DecodeJpeg(std::span<const std::uint8_t> bytes, const PictureSettings& settings)
{
    if (bytes.empty() || settings.maximumWidth <= 0 || settings.maximumHeight <= 0)
        return std::nullopt;
    DecodedPicture picture;
    if (!Decode(bytes, settings, picture))
        return std::nullopt;
    return picture;
}

} // namespace EngineHost
