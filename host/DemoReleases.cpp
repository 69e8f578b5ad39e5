/*
 * Generates the content files and Lua modules of the demo's releases from the release number and a
 * file index. What release 2 does not touch is written again from the same values, so a comparison
 * of the two shows just the intended changes.
 */
#include "host/DemoReleases.h"

#include "host/SampleMedia.h"

#include "tools/FileOutput.h"
#include "tools/SampleGame.h"

#include <fmt/format.h>

namespace PreUpdateHost {

namespace fs = std::filesystem;

void DemoReleases::WriteContent(const fs::path& folder, int release)
{
    // Clears what an earlier run left in a reused folder; otherwise release 1 could still hold the
    // event file of release 2.
    fs::remove_all(folder);
    fs::create_directories(folder);
    // Level 2 has 200 gold in release 1 and 300 in release 2, while level 4 has 400 in both.
    for (int index = 1; index <= kDataFiles; ++index) {
        // Release 2 rebalances the first levels.
        const int gold = index <= kChangedFiles && release >= 2 ? index * 150 : index * 100;
        PreUpdateTools::WriteWholeFile(folder / fmt::format("data/level_{:03d}.json", index),
            fmt::format(
                R"({{"level":{},"enemies":{},"gold":{},"name":"关卡 {}"}})", index, index % 17 + 3, gold, index));
        PreUpdateTools::WriteWholeFile(folder / fmt::format("data/text_{:03d}.txt", index),
            fmt::format("Tip {0}: explore every corner.\n提示 {0}：探索每一个角落。\n", index));
    }
    for (int index = 1; index <= kPictures; ++index)
        PreUpdateTools::WriteWholeFile(
            folder / fmt::format("backgrounds/tile_{:02d}.png", index), GradientPicturePng(32, 32, index));
    if (release >= 2)
        PreUpdateTools::WriteWholeFile(folder / "data/event_winter.json", R"({"event":"winter","days":14})");
}

std::vector<PreUpdateTools::LuaModuleSource> DemoReleases::Modules(int release)
{
    std::vector<PreUpdateTools::LuaModuleSource> modules = PreUpdateTools::SampleGameModules();
    // Release 2 changes the first module, the game's component.
    if (release >= 2 && !modules.empty())
        modules.front().source += "\n-- release 2: the winter event is on\n";
    return modules;
}

} // namespace PreUpdateHost
