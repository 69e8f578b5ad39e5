/*
 * Makes a patch by compressing the target in one call with the base as the zstd prefix, so content
 * the two share becomes references back into the base. The window is worked out from both sizes
 * first, and any setting zstd rejects throws before compression starts.
 */
#include "delta/PatchMaker.h"

#include <zstd.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <stdexcept>
#include <string>

namespace Tessera::Delta {
namespace {

struct CompressionContextFree {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

void Set(ZSTD_CCtx* context, ZSTD_cParameter parameter, int value, const char* what)
{
    const std::size_t result = ZSTD_CCtx_setParameter(context, parameter, value);
    if (ZSTD_isError(result))
        throw std::invalid_argument(
            std::string("patch setting ") + what + " " + std::to_string(value) + ": " + ZSTD_getErrorName(result));
}

} // namespace

int PatchWindowLog(std::uint64_t baseSize, std::uint64_t targetSize, int maxWindowLog)
{
    const std::uint64_t reach = std::max<std::uint64_t>(baseSize + targetSize, 1);
    // The smallest power of two that holds the reach: 3000 + 2000 bytes give 13, as 8192 covers
    // 5000. Subtracting 1 keeps an exact power from doubling: 4096 gives 12.
    const int needed = static_cast<int>(std::bit_width(reach - 1));
    // The upper bound is raised to the smallest log if needed, because std::clamp requires its
    // bounds in order.
    return std::clamp(needed, kSmallestWindowLog, std::max(maxWindowLog, kSmallestWindowLog));
}

std::vector<std::uint8_t> MakePatch(
    std::span<const std::uint8_t> base, std::span<const std::uint8_t> target, const PatchMakeSettings& settings)
{
    const std::unique_ptr<ZSTD_CCtx, CompressionContextFree> context(ZSTD_createCCtx());
    if (!context)
        throw std::runtime_error("cannot make a patch: out of memory");
    Set(context.get(), ZSTD_c_compressionLevel, settings.compressionLevel, "compression level");
    Set(context.get(), ZSTD_c_windowLog, PatchWindowLog(base.size(), target.size(), settings.maxWindowLog),
        "window log");
    Set(context.get(), ZSTD_c_enableLongDistanceMatching, 1, "long-distance matching");
    Set(context.get(), ZSTD_c_contentSizeFlag, 1, "content size");
    Set(context.get(), ZSTD_c_checksumFlag, 1, "checksum");
    // zstd keeps a reference to the base, not a copy, and uses it for the next frame only, so the
    // base must stay in place until ZSTD_compress2 returns.
    const std::size_t referenced = ZSTD_CCtx_refPrefix(context.get(), base.data(), base.size());
    if (ZSTD_isError(referenced))
        throw std::runtime_error(std::string("cannot make a patch: ") + ZSTD_getErrorName(referenced));

    // Sized for the worst case, so incompressible content still fits.
    std::vector<std::uint8_t> patch(ZSTD_compressBound(target.size()));
    const std::size_t written = ZSTD_compress2(context.get(), patch.data(), patch.size(), target.data(), target.size());
    if (ZSTD_isError(written))
        throw std::runtime_error(std::string("cannot make a patch: ") + ZSTD_getErrorName(written));
    patch.resize(written);
    patch.shrink_to_fit();
    return patch;
}

} // namespace Tessera::Delta
