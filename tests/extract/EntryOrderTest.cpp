/*
 * Checks which earlier entries each archive entry has to wait for, working on names alone without
 * writing files.
 */
#include "extract/EntryOrder.h"

#include <gtest/gtest.h>

namespace Tessera::GameAssets {
namespace {

TEST(EntryOrder, EntriesWaitOnlyForEarlierOnesThatShareATargetOrTurnAFolderIntoAFile)
{
    using Waits = std::vector<std::vector<std::size_t>>;
    // `expected` holds one list per entry, with the indices of the earlier entries it waits for.
    struct Case {
        const char* what;
        std::vector<EntryFootprint> entries;
        Waits expected;
    };
    // Only the nearest link is listed: the third spelling of dup.txt waits for entry 1, which
    // already waits for 0. Letter case does not separate targets.
    const Case kCases[] = {
        {"files in shared folders go at once", {{"o/a/x.txt"}, {"o/a/y.txt"}, {"o/a/", true}, {"o/b.txt"}},
            Waits{{}, {}, {}, {}}},
        {"the same target, spelt in other ways, in entry order",
            {{"o/dup.txt"}, {"o/./dup.txt"}, {"o/x/../dup.txt"}, {"o/DUP.txt"}}, Waits{{}, {0}, {1}, {2}}},
        {"a file where later entries need a folder",
            {{"o/clash"}, {"o/clash/in.txt"}, {"o/clash/", true}, {"o/clash/deeper/z"}}, Waits{{}, {0}, {0}, {0}}},
        {"a folder, or files below it, before a file of that name",
            {{"o/d/", true}, {"o/d/f.txt"}, {"o/d"}, {"o/d/g.txt"}}, Waits{{}, {}, {0, 1}, {2}}},
        {"a name that is its own folder does not wait for itself", {{"o/a/."}}, Waits{{}}},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(EarlierEntriesToWaitFor(c.entries), c.expected) << c.what;
}

} // namespace
} // namespace Tessera::GameAssets
