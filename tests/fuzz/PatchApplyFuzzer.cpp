// A patch comes from the content server: arbitrary bytes against a small base either make the
// declared result or are refused with a PatchError, within the window cap and never past the
// declared size.
#include "FuzzFolder.h"
#include "PatchFuzzBase.h"

#include "delta/PatchApplier.h"
#include "delta/PatchError.h"

#include <zstd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::vector<std::uint8_t> base = FuzzSupport::PatchFuzzBase();
    // Expect what the frame declares (up to 1 MiB), so that decoding goes past the size check.
    const unsigned long long declared = ZSTD_getFrameContentSize(data, size);
    const std::uint64_t expected = declared <= (1u << 20) ? declared : 100;
    std::span<const std::uint8_t> left(data, size);
    const Tessera::Delta::PatchReader reader = [&](std::span<std::uint8_t> into) {
        // Small pieces, so that the streaming paths are taken too.
        const std::size_t count = std::min({into.size(), left.size(), std::size_t{777}});
        std::copy_n(left.begin(), count, into.begin());
        left = left.subspan(count);
        return count;
    };
    std::uint64_t written = 0;
    try {
        Tessera::Delta::ApplyPatch(base, reader, {.size = expected, .crc32 = 0}, {.maxWindowLog = 20},
            [&](std::span<const std::uint8_t> piece) { written += piece.size(); });
    } catch (const Tessera::Delta::PatchError&) {
        // the documented refusal
    }
    if (written > expected)
        FuzzSupport::Finding("a patch wrote past its declared size");
    return 0;
}
