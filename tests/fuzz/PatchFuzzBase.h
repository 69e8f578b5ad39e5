#pragma once

#include <cstdint>
#include <vector>

namespace FuzzSupport {

// The base every patch_apply input is decoded against: 4 KiB of text-like bytes, the same in
// the target and in the seeds made for it.
inline std::vector<std::uint8_t> PatchFuzzBase()
{
    std::vector<std::uint8_t> base(4096);
    std::uint32_t state = 12345;
    for (auto& byte : base) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>('a' + (state >> 16) % 26);
    }
    return base;
}

} // namespace FuzzSupport
