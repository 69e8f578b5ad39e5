#pragma once

#include <cstdint>
#include <vector>

namespace PreUpdateTools {

// The metadata images of the modules compiled into the app (Utility, GameLog, HotFixManager,
// in that order), for the first entries of a code pack.
std::vector<std::vector<std::uint8_t>> AppMetadataImages();

} // namespace PreUpdateTools
