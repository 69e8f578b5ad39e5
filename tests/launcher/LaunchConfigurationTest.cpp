/*
 * Checks how the XML of a launch configuration becomes a table of tips, and how the small helpers
 * beside it treat numbers, placeholders and picture names. Each XML case gets a fresh table and a
 * fresh log capture, and is judged by three things together: the returned number, the table's
 * contents and the warnings in order. A faulty node costs only itself and a warning, while text
 * that is not well-formed stores nothing. The helpers are called directly, without a launch or a
 * device.
 */
#include "launcher/LaunchConfiguration.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace GamePreUpdate;
using EngineHost::LogLevel;
using GameAsset::Utility;

namespace {

struct Tip {
    std::string type;
    std::int32_t id;
    std::string text;
};

TEST(LaunchConfigurationTest, ReadsEveryNodeAtAnyDepthAndTheLastOneWins)
{
    struct Case {
        std::string name;
        std::string xml;
        // Counts nodes stored, not tips left. In "last node wins" two nodes share type "t" and id
        // 5, so the result is 2 while the table holds one tip.
        int stored;
        std::vector<Tip> expected;
        std::vector<std::string> warnings; // parts of the warning lines, in order
    };
    // Kept apart from the XML it precedes: with these three bytes in front, the text must still
    // parse.
    const std::string bom = "\xEF\xBB\xBF";
    // Ids may have a sign and surrounding spaces, so " +2007 " gives 2007, but 99999999999 does
    // not fit 32 bits and is skipped. In "missing attributes skipped" three of four nodes are
    // incomplete, each with a warning of its own, and the fourth is still stored. Element names
    // must match exactly: "nodes" and "Node" are passed over without a warning.
    const Case kCases[] = {
        {"flat", R"(<tips><node type="loading" id="1" str="a"/><node type="loading" id="2" str="b"/></tips>)", 2,
            {{"loading", 1, "a"}, {"loading", 2, "b"}}, {}},
        {"nested at any depth",
            R"(<r><x><y><node type="error" id="3" str="deep"/></y></x><node type="error" id="1" str="top"/></r>)", 2,
            {{"error", 3, "deep"}, {"error", 1, "top"}}, {}},
        {"last node wins", R"(<r><node type="t" id="5" str="first"/><g><node type="t" id="5" str="second"/></g></r>)",
            2, {{"t", 5, "second"}}, {}},
        {"byte-order mark", bom + R"(<r><node type="webpath" id="1" str="127.0.0.1/u"/></r>)", 1,
            {{"webpath", 1, "127.0.0.1/u"}}, {}},
        {"signed and padded ids", R"(<r><node type="t" id="-4" str="m"/><node type="t" id=" +2007 " str="l"/></r>)", 2,
            {{"t", -4, "m"}, {"t", 2007, "l"}}, {}},
        {"placeholders and Chinese kept", R"(<r><node type="loading" id="3" str="下载中{0}%"/></r>)", 1,
            {{"loading", 3, "下载中{0}%"}}, {}},
        {"missing attributes skipped",
            R"(<r><node type="t" id="1"/><node id="2" str="x"/><node type="t" str="y"/><node type="t" id="9" str="ok"/></r>)",
            1, {{"t", 9, "ok"}},
            {"lacks its type, id or str", "lacks its type, id or str", "lacks its type, id or str"}},
        {"non-integer ids skipped",
            R"(<r><node type="t" id="x1" str="a"/><node type="t" id="1.5" str="b"/><node type="t" id="99999999999" str="c"/></r>)",
            0, {}, {"\"x1\" of a node of type \"t\" is not a 32-bit integer", "\"1.5\"", "\"99999999999\""}},
        {"not well-formed", R"(<r><node type="t" id="1" str="a"/>)", 0, {}, {"not well-formed XML"}},
        {"empty text", "", 0, {}, {"not well-formed XML"}},
        {"other element names ignored", R"(<r><nodes type="t" id="1" str="a"/><Node type="t" id="2" str="b"/></r>)", 0,
            {}, {}},
    };
    for (const Case& c : kCases) {
        TestSupport::LogCapture log;
        Utility::TipTable table;
        EXPECT_EQ(ReadLaunchConfiguration(c.xml, table), c.stored) << c.name;
        // Adds up the tips of all types. The loop below only looks for expected tips, so this sum
        // is what reveals a surplus one.
        std::size_t count = 0;
        for (const auto& [type, tips] : table)
            count += tips.size();
        EXPECT_EQ(count, c.expected.size()) << c.name;
        for (const Tip& tip : c.expected) {
            // contains is asked first because operator[] would insert a missing entry and hide
            // that it was absent.
            ASSERT_TRUE(table.contains(tip.type)) << c.name << ": " << tip.type;
            ASSERT_TRUE(table[tip.type].contains(tip.id)) << c.name << ": " << tip.type << " " << tip.id;
            EXPECT_EQ(table[tip.type][tip.id], tip.text) << c.name;
        }
        const auto warnings = log.Messages(LogLevel::Warning);
        // Must stop on a difference, as the loop below uses one index for both lists.
        ASSERT_EQ(warnings.size(), c.warnings.size()) << c.name;
        for (std::size_t i = 0; i < warnings.size(); ++i)
            EXPECT_NE(warnings[i].find(c.warnings[i]), std::string::npos) << c.name << ": " << warnings[i];
    }
}

TEST(LaunchConfigurationTest, NumbersAndFormats)
{
    struct IntCase {
        std::string_view text;
        std::optional<std::int32_t> value;
    };
    // 2147483647 is the largest 32-bit value; one more gives no value instead of wrapping round.
    // Spaces may surround the number but not split the sign from its digits, and the whole text
    // has to be used up, so "0x10" does not pass as 0.
    const IntCase kInts[] = {{"12", 12}, {" -3 ", -3}, {"+7", 7}, {"2147483647", 2147483647},
        {"2147483648", std::nullopt}, {"", std::nullopt}, {"1x", std::nullopt}, {"0x10", std::nullopt},
        {"- 1", std::nullopt}};
    for (const auto& c : kInts)
        EXPECT_EQ(ParseInt32(c.text), c.value) << "text: \"" << c.text << "\"";

    struct SecondsCase {
        std::string_view text;
        std::optional<float> value;
    };
    // The fractions 1.5 and 0.25 are exact in binary, so comparing floats for equality is sound
    // here. "3s" shows that trailing letters void the whole text.
    const SecondsCase kSeconds[] = {{"2", 2.0f}, {"1.5", 1.5f}, {" 0.25\n", 0.25f}, {"3s", std::nullopt},
        {"abc", std::nullopt}, {"", std::nullopt}};
    for (const auto& c : kSeconds)
        EXPECT_EQ(ParseSeconds(c.text), c.value) << "text: \"" << c.text << "\"";

    EXPECT_EQ(FormatTip("已下载{0}%", "33"), "已下载33%");
    EXPECT_EQ(FormatTip("{0} of {0}", "x"), "x of x");
    EXPECT_EQ(FormatTip("no placeholder", "x"), "no placeholder");

    // The names run from the most specific to the general one. Dots become underscores, so
    // "com.x.y" and "2.0.1" give "com_x_y_2_0_1".
    const auto names = BackgroundPictureNames("com.x.y", "2.0.1");
    EXPECT_EQ(names[0], "backgrounds/preupdatebg_com_x_y_2_0_1.png");
    EXPECT_EQ(names[1], "backgrounds/preupdatebg_com_x_y.png");
    EXPECT_EQ(names[2], "backgrounds/preupdatebg.png");
}

} // namespace
