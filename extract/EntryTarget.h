#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace Tessera::GameAssets {

// Where one zip entry would be written below a destination folder. Entry names are outside
// input: a name that, once its root is removed, could still reach outside the folder is refused
// with the reason, instead of being written.
struct EntryTarget {
    enum class Verdict {
        Write, // `target` lies below the destination folder
        Skip, // nothing is left of the name once its root is removed
        Refused, // the name leads outside the destination folder; `reason` says how
    };

    Verdict verdict = Verdict::Skip;
    std::filesystem::path target; // destination folder combined with the name, root removed
    std::string reason;

    // `name` uses "/" separators as stored in the archive; a leading separator is a root and is
    // removed, so "/x/y.txt" lands at outPath/x/y.txt.
    static EntryTarget Resolve(std::string_view outPath, std::string_view name);
};

} // namespace Tessera::GameAssets
