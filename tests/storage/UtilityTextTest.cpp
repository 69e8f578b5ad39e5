/*
 * Checks the removal of a UTF-8 byte order mark from byte buffers and from text. Exactly one
 * complete mark at the very start is removed; a second, partial or later one stays. For buffers
 * the tests also check ownership: a moved-in vector comes back with its own storage, while a kept
 * one is answered with a view into it.
 */
#include "storage/Utility.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

using GameAsset::Utility;

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(UtilityTextTest, RemoveUTF8BOMStripsOneMarkAndKeepsTheBuffer)
{
    struct Case {
        const char* name;
        Bytes input;
        Bytes expected;
    };
    const Case kCases[] = {
        {"mark then A", {0xEF, 0xBB, 0xBF, 0x41}, {0x41}},
        {"mark only", {0xEF, 0xBB, 0xBF}, {}},
        {"two marks", {0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF}, {0xEF, 0xBB, 0xBF}},
        {"no mark", {0x41, 0x42}, {0x41, 0x42}},
        {"empty", {}, {}},
        {"half a mark", {0xEF, 0xBB}, {0xEF, 0xBB}},
        {"mark not at the start", {0x41, 0xEF, 0xBB, 0xBF}, {0x41, 0xEF, 0xBB, 0xBF}},
    };
    for (const Case& c : kCases) {
        Bytes bytes = c.input;
        // Taken before the move, since the moved-from vector can no longer be asked.
        const std::uint8_t* storage = bytes.data();
        const Bytes result = Utility::RemoveUTF8BOM(std::move(bytes));
        EXPECT_EQ(result, c.expected) << c.name;
        // An empty vector need not own a buffer, so its address says nothing.
        if (!c.input.empty()) {
            EXPECT_EQ(result.data(), storage) << c.name << ": the same buffer comes back, not a copy";
        }

        // A buffer the caller keeps is answered with a view into it.
        const Bytes kept = c.input;
        const std::span<const std::uint8_t> view = Utility::RemoveUTF8BOM(kept);
        EXPECT_EQ(Bytes(view.begin(), view.end()), c.expected) << c.name;
        // The ends are compared because the start moves three bytes forward when a mark is
        // skipped, while the end is the same either way.
        EXPECT_EQ(view.data() + view.size(), kept.data() + kept.size()) << c.name << ": a view, not a copy";
    }
}

TEST(UtilityTextTest, RemoveBomHeadStripsOneLeadingMark)
{
    struct Case {
        const char* input;
        const char* expected;
    };
    // A hex escape runs on for as long as hex digits follow, so the text after a mark begins with
    // "{" or "x", which end it.
    constexpr Case kCases[] = {
        {"\xEF\xBB\xBF{\"a\":1}", "{\"a\":1}"}, {"{\"a\":1}", "{\"a\":1}"},
        {"\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx"}, {"\xEF\xBB\xBF", ""}, {"", ""},
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"}, // other text comes back unchanged
    };
    for (const Case& c : kCases)
        EXPECT_EQ(Utility::RemoveBomHead(c.input), c.expected) << c.input;
}

} // namespace
