// The local and server version lists come from the cache and the content server.
#include "storage/FileVersion.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> buffer(data, data + size);
    try {
        const auto versions = GameAsset::DecodeFileVersion(buffer, 0xB7);
        try {
            (void)GameAsset::EncodeFileVersion(versions, 0xB7);
        } catch (const std::invalid_argument&) {
            // two names that collapse to one stored name: the writer's documented refusal
        }
    } catch (const std::out_of_range&) {
        // truncated or inconsistent list: the documented refusal
    } catch (const std::invalid_argument&) {
        // duplicate names: the documented refusal
    }
    return 0;
}
