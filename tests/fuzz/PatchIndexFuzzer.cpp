// The patch index comes from the content server: it is read whole or refused, and what it
// reads writes back to the same index.
#include "FuzzFolder.h"

#include "delta/PatchIndex.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Tessera::Delta::PatchIndex index;
    try {
        index = Tessera::Delta::ParsePatchIndex(std::span(data, size));
    } catch (const Tessera::Delta::PatchIndexError&) {
        return 0; // the documented refusal
    }
    for (const auto& [name, entries] : index) {
        for (const auto& entry : entries) {
            if (!entry.patch.starts_with("patches/") || ("/" + entry.patch + "/").find("/../") != std::string::npos)
                FuzzSupport::Finding("an unsafe patch path was accepted: " + entry.patch);
        }
    }
    const std::string text = Tessera::Delta::PatchIndexText(index);
    if (Tessera::Delta::ParsePatchIndex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) !=
        index)
        FuzzSupport::Finding("an accepted index does not read back the same");
    return 0;
}
