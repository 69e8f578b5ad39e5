/*
 * Checks how an entry name from an archive becomes a path below the output folder. Resolve answers
 * with a verdict, a target and, for refusals, a reason; it works on the text alone, so no folder
 * has to exist.
 */
#include "extract/EntryTarget.h"

#include <gtest/gtest.h>

namespace Tessera::GameAssets {
namespace {

using Verdict = EntryTarget::Verdict;

TEST(EntryTargetTest, RemovesTheRootAndRefusesNamesThatLeaveTheFolder)
{
    struct Case {
        std::string_view name;
        Verdict verdict;
        std::string_view target; // below "/out"
        std::string_view reason; // part of the refusal
    };
    // Targets are not normalised: "a/./b.txt" keeps its dot. Two dots are refused only as a whole
    // component, so "a..b/c.." passes while "a/.." does not. A bare "/" leaves nothing after its
    // root is removed and is skipped.
    constexpr Case kCases[] = {
        {"a.txt", Verdict::Write, "/out/a.txt", ""},
        {"x/y.txt", Verdict::Write, "/out/x/y.txt", ""},
        {"/x/y.txt", Verdict::Write, "/out/x/y.txt", ""},
        {"//x/y.txt", Verdict::Write, "/out/x/y.txt", ""},
        {"dir/", Verdict::Write, "/out/dir/", ""},
        {"a/./b.txt", Verdict::Write, "/out/a/./b.txt", ""},
        {"a..b/c..", Verdict::Write, "/out/a..b/c..", ""},
        {"/", Verdict::Skip, "", ""},
        {"../evil.txt", Verdict::Refused, "/out/../evil.txt", "\"..\""},
        {"a/../../evil.txt", Verdict::Refused, "/out/a/../../evil.txt", "\"..\""},
        {"/../evil.txt", Verdict::Refused, "/out/../evil.txt", "\"..\""},
        {"a/..", Verdict::Refused, "/out/a/..", "\"..\""},
        {"C:/evil.txt", Verdict::Refused, "/out/C:/evil.txt", "drive"},
        {"c:evil.txt", Verdict::Refused, "/out/c:evil.txt", "drive"},
        {"..\\evil.txt", Verdict::Refused, "/out/..\\evil.txt", "backslash"},
        {"a\\b.txt", Verdict::Refused, "/out/a\\b.txt", "backslash"},
    };
    for (const Case& c : kCases) {
        const EntryTarget result = EntryTarget::Resolve("/out", c.name);
        EXPECT_EQ(result.verdict, c.verdict) << "name: " << c.name;
        // Refused entries carry their target too, while a skipped one has an empty target.
        EXPECT_EQ(result.target.string(), c.target) << "name: " << c.name;
        if (c.verdict == Verdict::Refused) {
            EXPECT_NE(result.reason.find(c.reason), std::string::npos)
                << "name: " << c.name << ", reason: " << result.reason;
            // The reason must also quote the name as the archive spells it.
            EXPECT_NE(result.reason.find(std::string(c.name)), std::string::npos) << "name: " << c.name;
        }
    }
}

TEST(EntryTargetTest, CombinesWithAFolderThatEndsWithASeparator)
{
    // The separator is not doubled when the folder already ends with one.
    EXPECT_EQ(EntryTarget::Resolve("/cache/Bundles/", "flash/1.png").target.string(), "/cache/Bundles/flash/1.png");
}

} // namespace
} // namespace Tessera::GameAssets
