#include "tools/UpdateInfoAnswerWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using nlohmann::ordered_json;
using PreUpdateTools::UpdateInfoSettings;

namespace {

// The settings object as the launcher finds it: the answer's "Data" string parsed again.
ordered_json SettingsOf(const std::string& answer)
{
    const auto parsed = ordered_json::parse(answer);
    EXPECT_TRUE(parsed["Data"].is_string()) << "Data must be JSON text inside a string";
    return ordered_json::parse(parsed["Data"].get<std::string>());
}

TEST(UpdateInfoAnswerWriterTest, EverySettingIsInTheDataTextInTheOrderTheLauncherAppliesThem)
{
    const UpdateInfoSettings settings{.cdn = "http://127.0.0.1:8080/content",
                                      .loginHost = "login.example",
                                      .chargeHost = "pay.example",
                                      .hideLog = true,
                                      .iosAudit = true,
                                      .ptid = 12,
                                      .dirtyWord = false,
                                      .privacy = "http://p",
                                      .agreement = "http://a",
                                      .language = 2};
    const std::string answer = PreUpdateTools::UpdateInfoAnswerText(settings);
    EXPECT_EQ(ordered_json::parse(answer)["ErrorCode"], "0");
    const ordered_json data = SettingsOf(answer);
    std::vector<std::string> keys;
    for (const auto& [key, value] : data.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"hidelog", "loginhost", "chargehost", "iosaudit", "ptid", "dirtyword", "cdn",
                                              "privacy", "agreement", "language"}));
    EXPECT_EQ(data["hidelog"], "1");
    EXPECT_EQ(data["ptid"], "12");
    EXPECT_EQ(data["dirtyword"], "0");
    EXPECT_EQ(data["cdn"], "http://127.0.0.1:8080/content");
    EXPECT_EQ(data["language"], "2");
}

TEST(UpdateInfoAnswerWriterTest, OptionalSettingsAreLeftOutAndTheRequiredOnesStay)
{
    UpdateInfoSettings settings{.errorCode = "7", .cdn = ""};
    const std::string answer = PreUpdateTools::UpdateInfoAnswerText(settings);
    EXPECT_EQ(ordered_json::parse(answer)["ErrorCode"], "7");
    EXPECT_EQ(SettingsOf(answer), ordered_json::parse(R"({"loginhost":"","chargehost":"","cdn":""})"));
}

TEST(UpdateInfoAnswerWriterTest, RefusesAContentAddressTheLauncherWouldMangle)
{
    for (const std::string cdn : {"http://host/content/", "http://host/con tent", "http://host/x\n"}) {
        const UpdateInfoSettings settings{.cdn = cdn};
        EXPECT_THROW(PreUpdateTools::UpdateInfoAnswerText(settings), std::invalid_argument) << cdn;
    }
}

} // namespace
