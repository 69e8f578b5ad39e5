#pragma once

#include "tools/CodePackWriter.h"

#include <filesystem>
#include <string>
#include <vector>

namespace PreUpdateHost {

// The two releases of the demo's game: a content tree and two Lua modules each.
//   content  data/level_NNN.json, data/text_NNN.txt and pictures below backgrounds/
//   modules  the tools' sample game: GameMain.lua (a component that logs that the game started)
//            and GameScene.lua (the "gamemain" scene holding it)
// Release 2 changes a few data files, adds one, and changes GameMain.lua.
struct DemoReleases {
    static constexpr int kDataFiles = 120; // of each kind
    static constexpr int kPictures = 60;
    static constexpr int kChangedFiles = 3; // in release 2, besides the one it adds

    // Writes the content of `release` (1 or 2) into `folder`, which is emptied first.
    static void WriteContent(const std::filesystem::path& folder, int release);
    // The Lua modules of `release`.
    static std::vector<PreUpdateTools::LuaModuleSource> Modules(int release);
};

} // namespace PreUpdateHost
