#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace PatchBench {

using Bytes = std::vector<std::uint8_t>;
using Files = std::vector<std::pair<std::string, Bytes>>;

inline constexpr unsigned kSeed = 20261225;
inline constexpr int kFiles = 200;

// A realistic update made from kSeed: kFiles files of 64 KiB to 40 MiB (times `scale`), raw RGBA
// textures with a region redrawn, JSON levels and Lua modules with lines edited, one in forty
// replaced wholly, and five levels added.
struct Update {
    Files before, after;
};
Update MakeSeededUpdate(double scale);

// One texture of the seeded kind, `size` bytes of raw RGBA from `seed`, before and after a
// region of it is redrawn.
std::pair<Bytes, Bytes> RedrawnTexture(unsigned seed, std::size_t size);

// `files` as the only content of `folder`.
void MakeContent(const std::filesystem::path& folder, const Files& files);

// PREUPDATE_BENCH_SCALE, or `fallback`.
double BenchScale(double fallback);

} // namespace PatchBench
