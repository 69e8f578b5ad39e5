// The release manifest comes from the content server; its signature is checked first, but a
// key that signed something malformed must not take the launcher down either.
#include "storage/ReleaseManifest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const GameAsset::ReleaseManifest manifest = GameAsset::DecodeReleaseManifest(std::span(data, size), 1000);
        // What reads is written back as the same manifest.
        const std::string text = GameAsset::EncodeReleaseManifest(manifest);
        if (GameAsset::DecodeReleaseManifest(
                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 1000) != manifest)
            std::abort();
        const GameAsset::VersionDictionary list{{"a", {.size = 1, .crc = 2, .name = "a"}}};
        std::string why;
        (void)GameAsset::ListMatchesManifest(list, manifest, why);
    } catch (const GameAsset::ReleaseManifestError&) {
        // the documented refusal
    }
    return 0;
}
