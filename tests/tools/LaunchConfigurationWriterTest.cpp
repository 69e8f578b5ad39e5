/*
 * Writes launch configurations as XML and reads them back with the launcher's own parser into the
 * tips table of Utility. The lookups then go through Utility::GetLoadingTips, which depends on the
 * table and the current language. Both are static, so the fixture resets them after each test.
 */
#include "tools/LaunchConfigurationWriter.h"

#include "launcher/LaunchConfiguration.h"
#include "storage/Utility.h"

#include <gtest/gtest.h>

using GameAsset::Utility;
using PreUpdateTools::LaunchConfiguration;
using PreUpdateTools::LaunchTip;

namespace {

// Shared reset and loading for tests that fill the launcher's static tips table.
class LaunchConfigurationWriterTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        Utility::sLoadTipsDict.clear();
        Utility::sLanguageId = 0;
    }

    // Fills the launcher's tips table the way the launcher reads its configuration.
    static void Load(const std::string& xml)
    {
        // A result of zero or less counts as a failed read, and the XML is printed to show why.
        EXPECT_GT(GamePreUpdate::ReadLaunchConfiguration(xml, Utility::sLoadTipsDict), 0) << xml;
    }
};

// Covers the settings and then the texts, once per language.
TEST_F(LaunchConfigurationWriterTest, StandardTextsReadBackInEveryLanguageWithSettings)
{
    Load(PreUpdateTools::LaunchConfigurationXml(
        PreUpdateTools::StandardLaunchConfiguration("127.0.0.1:9000/update", 2.5, 0.75)));
    EXPECT_EQ(Utility::GetLoadingTips("webpath", 1), "127.0.0.1:9000/update");
    EXPECT_EQ(GamePreUpdate::ParseSeconds(Utility::GetLoadingTips("splashtime", 1)), 2.5f);
    EXPECT_EQ(GamePreUpdate::ParseSeconds(Utility::GetLoadingTips("splashtime", 2)), 0.75f);

    // Every text the launcher shows exists in the default language and in English.
    const std::pair<std::string, int> used[] = {{"loading", 1}, {"loading", 2}, {"loading", 3}, {"loading", 4},
        {"loading", 5}, {"loading", 6}, {"loading", 7}, {"extract", 1}, {"extract", 2}, {"error", 1}, {"error", 2},
        {"error", 3}};
    // The language is switched before each lookup. Comparing the two texts catches an English
    // lookup that merely returns the Chinese one, which a check for non-empty text would miss.
    for (const auto& [type, id] : used) {
        Utility::sLanguageId = PreUpdateTools::kChineseLanguage;
        const std::string chinese = Utility::GetLoadingTips(type, id);
        Utility::sLanguageId = PreUpdateTools::kEnglishLanguage;
        const std::string english = Utility::GetLoadingTips(type, id);
        EXPECT_FALSE(chinese.empty()) << type << " " << id;
        EXPECT_FALSE(english.empty()) << type << " " << id;
        EXPECT_NE(chinese, english) << type << " " << id;
    }
    Utility::sLanguageId = 0;
    EXPECT_NE(Utility::GetLoadingTips("loading", 3).find("{0}"), std::string::npos)
        << "the progress format keeps its placeholder";
}

// Quotes, ampersands and angle brackets must survive escaping and parsing unchanged.
TEST_F(LaunchConfigurationWriterTest, TextsWithMarkupCharactersAndLanguagesRoundTrip)
{
    LaunchConfiguration configuration{.webPath = "host/path"};
    // Both tips have id 7; the language keeps them apart, since it is folded into the stored id as
    // language * 1000 + id. Language 3 and id 7 give 3007, the number looked up below.
    configuration.tips = {LaunchTip{.type = "loading", .id = 7, .text = "a <b> & \"c\" 'd'"},
        LaunchTip{.type = "loading", .id = 7, .text = "dritte Sprache", .language = 3}};
    Load(PreUpdateTools::LaunchConfigurationXml(configuration));
    EXPECT_EQ(Utility::GetLoadingTips("loading", 7), "a <b> & \"c\" 'd'");
    EXPECT_EQ(Utility::GetLoadingTips("loading", 3007), "dritte Sprache");
    EXPECT_EQ(Utility::GetLoadingTips("splashtime", 1), "") << "no timing given, none written";
}

// A web path is given without a scheme, as in "host/path".
TEST_F(LaunchConfigurationWriterTest, RefusesAWebpathWithASchemeAndIdsPast32Bits)
{
    EXPECT_THROW(
        PreUpdateTools::LaunchConfigurationXml(LaunchConfiguration{.webPath = "http://host"}), std::invalid_argument);
    LaunchConfiguration configuration{.webPath = "host"};
    // 3000000 * 1000 + 1 is 3000000001, above the 32-bit signed maximum of 2147483647.
    configuration.tips = {LaunchTip{.type = "loading", .id = 1, .text = "x", .language = 3000000}};
    EXPECT_THROW(PreUpdateTools::LaunchConfigurationXml(configuration), std::invalid_argument);
}

} // namespace
