// The code pack comes from the content server: unscrambled, then its archive read, in both
// read modes.
#include "fileio/PackFiles.h"
#include "fileio/ScrambledPack.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stop_token>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Tessera::GameAssets::ScrambledPack;
    if (size < ScrambledPack::kHeaderBytes)
        return 0;
    std::array<std::uint8_t, ScrambledPack::kHeaderBytes> header;
    std::memcpy(header.data(), data, header.size());
    for (const bool readAll : {true, false}) {
        try {
            const ScrambledPack pack =
                ScrambledPack::FromHeaderAndBody(header, std::vector<std::uint8_t>(data + header.size(), data + size));
            std::size_t total = 0;
            Tessera::GameAssets::ReadPackFiles(pack, readAll, "100", std::stop_token{},
                [&total](Tessera::GameAssets::PackFile file) { total += file.bytes->size(); });
        } catch (const Tessera::GameAssets::PackReadError&) {
            // truncated, not an archive, or a damaged entry: the documented refusal
        }
    }
    return 0;
}
