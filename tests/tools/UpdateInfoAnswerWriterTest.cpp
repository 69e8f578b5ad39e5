/*
 * Writes the update info answer from settings and hands it to the launcher's own evaluator, so the
 * two sides are checked against each other. The evaluator's results land in static fields of
 * Utility and in GameLog::showLog, which outlive a test; the fixture therefore resets them around
 * each one.
 */
#include "tools/UpdateInfoAnswerWriter.h"

#include "launcher/UpdateInfoAnswer.h"
#include "log/GameLog.h"
#include "storage/Utility.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using GameAsset::Utility;
using GamePreUpdate::UpdateInfoOutcome;
using nlohmann::ordered_json;
using PreUpdateTools::UpdateInfoSettings;

namespace {

class UpdateInfoAnswerWriterTest : public ::testing::Test {
protected:
    void SetUp() override { Utility::Initialise(); }
    void TearDown() override
    {
        Utility::Initialise();
        // Reset separately from Utility: the first test turns logging off with hideLog, and later
        // tests would inherit that.
        Tessera::GameAssets::GameLog::showLog = true;
    }
};

TEST_F(UpdateInfoAnswerWriterTest, EverySettingReachesTheLauncherInTheOrderItAppliesThem)
{
    // Values differ from what an answer without them leaves: audit on instead of off, dirtyWord
    // off instead of on, language 2 instead of 0. A setting lost on the way is therefore noticed.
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
    ASSERT_EQ(GamePreUpdate::EvaluateUpdateInfoAnswer(answer), UpdateInfoOutcome::Applied) << answer;
    // The launcher appends the slash itself, which is why the writer takes the address without
    // one.
    EXPECT_EQ(Utility::sCDNPath, "http://127.0.0.1:8080/content/");
    EXPECT_EQ(Utility::sLoginDomain, "login.example");
    EXPECT_EQ(Utility::sChargeDomain, "pay.example");
    EXPECT_FALSE(Tessera::GameAssets::GameLog::showLog);
    EXPECT_TRUE(Utility::IsIosAudit);
    EXPECT_EQ(Utility::DevOpsPtId, 12);
    EXPECT_FALSE(Utility::IsDirtyWord39);
    EXPECT_EQ(Utility::sPrivacyUrl, "http://p");
    EXPECT_EQ(Utility::sAgreementUrl, "http://a");
    EXPECT_EQ(Utility::sLanguageId, 2);

    // Data is a string that itself contains JSON, hence the two parses. The ordered type keeps the
    // keys as written; plain json would sort them and hide a wrong order.
    const auto data = ordered_json::parse(ordered_json::parse(answer)["Data"].get<std::string>());
    std::vector<std::string> keys;
    for (const auto& [key, value] : data.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
        (std::vector<std::string>{"hidelog", "loginhost", "chargehost", "iosaudit", "ptid", "dirtyword", "cdn",
            "privacy", "agreement", "language"}));
}

TEST_F(UpdateInfoAnswerWriterTest, OptionalSettingsAreLeftOutAndARejectionIsWritten)
{
    const UpdateInfoSettings plain{.cdn = "http://h/c", .loginHost = "l", .chargeHost = "c"};
    const std::string answer = PreUpdateTools::UpdateInfoAnswerText(plain);
    EXPECT_EQ(ordered_json::parse(ordered_json::parse(answer)["Data"].get<std::string>()),
        ordered_json::parse(R"({"loginhost":"l","chargehost":"c","cdn":"http://h/c"})"));
    ASSERT_EQ(GamePreUpdate::EvaluateUpdateInfoAnswer(answer), UpdateInfoOutcome::Applied);
    // The answer names none of these three, so they keep the values set by Initialise in SetUp.
    EXPECT_FALSE(Utility::IsIosAudit);
    EXPECT_TRUE(Utility::IsDirtyWord39);
    EXPECT_EQ(Utility::sLanguageId, 0);

    UpdateInfoSettings rejected = plain;
    // The hosts and address are still valid, so the error code alone causes the rejection.
    rejected.errorCode = "7";
    // Started after the successful evaluation, so the message found below belongs to the rejected
    // one.
    TestSupport::LogCapture log;
    EXPECT_EQ(GamePreUpdate::EvaluateUpdateInfoAnswer(PreUpdateTools::UpdateInfoAnswerText(rejected)),
        UpdateInfoOutcome::Rejected);
    EXPECT_TRUE(log.Contains(EngineHost::LogLevel::Error, "获取cdn地址失败,或者解析格式错误"));
}

TEST_F(UpdateInfoAnswerWriterTest, RefusesAContentAddressTheLauncherWouldMangle)
{
    // With the slash the launcher appends, the first address would end in "content//"; the others
    // contain a space and a line break.
    for (const std::string cdn : {"http://host/content/", "http://host/con tent", "http://host/x\n"}) {
        const UpdateInfoSettings settings{.cdn = cdn};
        EXPECT_THROW(PreUpdateTools::UpdateInfoAnswerText(settings), std::invalid_argument) << cdn;
    }
}

} // namespace
