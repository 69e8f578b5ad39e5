#pragma once

#include <cstdint>

namespace Tessera::Delta {

// 2^27 bytes (128 MiB): the largest decoding window a patch may ask for by default. A decoder
// holds at most the smaller of the window and the result, beside the mapped base.
inline constexpr int kDefaultMaxWindowLog = 27;
inline constexpr int kSmallestWindowLog = 10;

struct PatchMakeSettings {
    int compressionLevel = 3; // zstd's levels, 1 (fast) to 19 (small); above 3 costs time for little gain on patches
    // The window covers the base and the new content up to this; a larger pair still gets a
    // patch, one that refers back no further than the window.
    int maxWindowLog = kDefaultMaxWindowLog;
};

struct PatchApplySettings {
    int maxWindowLog = kDefaultMaxWindowLog; // a patch asking for more is refused
    // The result file is flushed to the disk before the apply returns. A caller that flushes the
    // whole file system once after many applies (and before anything names their results) turns
    // it off: a flush per file would cost more than the applies. The result's write-back is then
    // started as it is made, so that the one flush finds little left to write.
    bool flushResult = true;
};

// The file a patch must produce.
struct ExpectedFile {
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;

    friend bool operator==(const ExpectedFile&, const ExpectedFile&) = default;
};

} // namespace Tessera::Delta
