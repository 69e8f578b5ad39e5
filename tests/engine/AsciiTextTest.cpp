/*
 * Checks the text helpers that ignore case for ASCII letters alone, each through a table of inputs
 * and expected results. Bytes outside ASCII and punctuation must come through unfolded.
 */
#include "engine/AsciiText.h"

#include <gtest/gtest.h>

namespace EngineHost {
namespace {

TEST(AsciiTextTest, StartsWithNoCaseFoldsAsciiLettersOnly)
{
    struct Case {
        std::string_view text;
        std::string_view prefix;
        bool expected;
    };
    // The bytes C3 84 and C3 A4 are "Ä" and "ä" in UTF-8. Their second bytes differ by 0x20, just
    // as 'A' and 'a' do, so folding by that bit alone would wrongly match them.
    constexpr Case kCases[] = {
        {"HTTPS://host/a", "https://", true},
        {"Location: /x", "location:", true},
        {"file://", "FILE://", true},
        {"http", "http://", false}, // shorter than the prefix
        {"", "", true},
        {"abc", "", true},
        {"[abc", "{abc", false}, // '[' and '{' differ by the case bit but are no letters
        {"\xC3\x84x", "\xC3\xA4", false}, // non-ASCII letters are compared as they are
        {"\xC3\x84x", "\xC3\x84", true},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(StartsWithNoCase(c.text, c.prefix), c.expected) << c.text << " / " << c.prefix;
}

TEST(AsciiTextTest, HexDigitValueTakesBothCasesAndNothingElse)
{
    struct Case {
        char digit;
        int value;
    };
    // '/' and ':' stand directly before '0' and after '9', and 'g' directly after 'f', which
    // catches a range that is one too wide.
    constexpr Case kCases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'f', 15}, {'g', -1}, {'G', -1}, {'/', -1},
        {':', -1}, {'\0', -1}, {'\xC3', -1}};
    // Printed as a number because '\0' would not be readable in a failure message.
    for (const auto& c : kCases)
        EXPECT_EQ(HexDigitValue(c.digit), c.value) << static_cast<int>(c.digit);
}

TEST(AsciiTextTest, EndsWithNoCaseAndLowerAsciiCopyFoldAsciiLettersOnly)
{
    struct Case {
        std::string_view text;
        std::string_view suffix;
        bool expected;
    };
    constexpr Case kCases[] = {
        {"gamemain.SCENE.json", ".scene.json", true},
        {".scene.json", ".scene.json", true},
        {"scene.json", ".scene.json", false}, // shorter than the suffix
        {"a.scene.jsonx", ".scene.json", false},
        {"x\xC3\x84", "\xC3\xA4", false},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(EndsWithNoCase(c.text, c.suffix), c.expected) << c.text << " / " << c.suffix;
    EXPECT_EQ(LowerAsciiCopy("Flash/1.PNG \xC3\x84[Z]"), "flash/1.png \xC3\x84[z]");
}

} // namespace
} // namespace EngineHost
