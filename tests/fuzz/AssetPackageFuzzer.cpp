// Scene and asset packages are downloaded from the content server.
#include "engine/web/AssetPackage.h"
#include "engine/zip/ZipArchive.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const auto package = EngineHost::AssetPackage::LoadFromMemory(std::vector<std::uint8_t>(data, data + size));
        for (const auto& scene : package->SceneNames())
            (void)scene.size();
        // Opens the same bytes a second time as a plain archive, because its entry names are what
        // LoadAsset is asked for below.
        const auto archive = EngineHost::ZipArchive::OpenMemoryView({data, size});
        for (std::uint64_t index = 0; index < archive.EntryCount(); ++index) {
            const auto entry = archive.Entry(index);
            // Has its own try so that one damaged asset doesn't end the loop and the entries after
            // it are still loaded. A ZipArchiveError still goes to the outer handler and ends this
            // input.
            try {
                if (const auto asset = package->LoadAsset(entry.name)) {
                    if (const auto* text = dynamic_cast<const EngineHost::TextAsset*>(asset.get()))
                        (void)text->text().size();
                }
            } catch (const EngineHost::AssetPackageError&) {
                // a damaged asset: the documented refusal
            }
        }
    } catch (const EngineHost::AssetPackageError&) {
    } catch (const EngineHost::ZipArchiveError&) {
    }
    return 0;
}
