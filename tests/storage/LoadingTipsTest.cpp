/*
 * Checks that a loading tip is looked up first as the variant for the current language and then
 * under its plain id, with an empty text when neither exists. The dictionary and the language id
 * are static, so the fixture resets them through Utility::Initialise before and after each test.
 */
#include "storage/Utility.h"

#include <gtest/gtest.h>

#include <limits>

using GameAsset::Utility;

namespace {

class LoadingTipsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Utility::Initialise();
        Utility::sLoadTipsDict["loading"] = {{1, "loading"}, {2001, "loading in language 2"}, {3, "only default"}};
        Utility::sLoadTipsDict["empty"] = {};
    }
    void TearDown() override { Utility::Initialise(); }
};

TEST_F(LoadingTipsTest, LooksUpTheLanguageVariantThenTheTip)
{
    struct Case {
        std::int32_t languageId;
        const char* type;
        std::int32_t id;
        const char* expected;
    };
    // With language 2, tip 1 finds the text stored under 2001, while tip 3 has no variant and
    // falls back to its own entry.
    constexpr Case kCases[] = {
        {0, "loading", 1, "loading"}, {2, "loading", 1, "loading in language 2"}, {2, "loading", 3, "only default"},
        {0, "loading", 2001, "loading in language 2"}, {0, "loading", 9, ""},
        {0, "Loading", 1, ""}, // types compare exactly
        {0, "missing", 1, ""}, {0, "empty", 1, ""},
        {std::numeric_limits<std::int32_t>::max(), "loading", 1, "loading"}, // the sum wraps, no overflow
    };
    for (const Case& c : kCases) {
        Utility::sLanguageId = c.languageId;
        EXPECT_EQ(Utility::GetLoadingTips(c.type, c.id), c.expected)
            << "language " << c.languageId << ", (" << c.type << ", " << c.id << ")";
    }
}

} // namespace
