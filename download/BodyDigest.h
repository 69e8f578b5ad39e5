#pragma once

#include <cstdint>

namespace GamePreUpdate {

// What a download saved, computed while the body streamed in: the CRC-32 (zlib's, IEEE) of
// the bytes as saved and their count. Both 0 when nothing was saved.
struct BodyDigest {
    std::uint32_t crc32 = 0;
    std::int64_t length = 0;

    friend bool operator==(const BodyDigest&, const BodyDigest&) = default;
};

} // namespace GamePreUpdate
