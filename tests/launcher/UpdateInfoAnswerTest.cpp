/*
 * Feeds update server answers to EvaluateUpdateInfoAnswer and checks the outcome, the process-wide
 * values afterwards and the error line. Current copies those values into a comparable record, and
 * each case states the full record it expects, so an unwanted change shows as well as a missing
 * one. The values are shared by the whole process, so they are reset around each test and before
 * each case. A second test covers the text form of single JSON values.
 */
#include "launcher/UpdateInfoAnswer.h"

#include "log/GameLog.h"
#include "storage/Utility.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace GamePreUpdate;
using EngineHost::LogLevel;
using GameAsset::Utility;

namespace {

// The process-wide values an answer may change, as one comparable record.
struct Values {
    bool showLog = true;
    std::string loginDomain;
    // Optional, here and below, so that a value never set differs from one set to an empty string.
    std::optional<std::string> chargeDomain;
    bool iosAudit = false;
    std::int32_t ptid = 0;
    bool dirtyWord = true;
    std::string cdn;
    std::optional<std::string> privacy;
    std::optional<std::string> agreement;
    std::int32_t language = 0;
    std::optional<std::string> devOps;
    bool operator==(const Values&) const = default;
};

Values Current()
{
    // The values are listed in the order of the members of Values; a new member has to be added in
    // the same place in both.
    return {Tessera::GameAssets::GameLog::showLog, Utility::sLoginDomain, Utility::sChargeDomain, Utility::IsIosAudit,
        Utility::DevOpsPtId, Utility::IsDirtyWord39, Utility::sCDNPath, Utility::sPrivacyUrl, Utility::sAgreementUrl,
        Utility::sLanguageId, Utility::sDevOpsData};
}

std::string Answer(const std::string& code, const std::string& settings)
{
    // Data is JSON text inside a JSON string, so dump() adds the quotes and escapes. The code goes
    // in as it is: 0 gives a number, and "0" with its quotes gives a string.
    return "{\"ErrorCode\":" + code + ",\"Data\":" + nlohmann::json(settings).dump() + "}";
}

class UpdateInfoAnswerTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset()
    {
        Utility::Initialise();
        // showLog belongs to the log, not to Utility, so it is set back separately.
        Tessera::GameAssets::GameLog::showLog = true;
    }
};

TEST_F(UpdateInfoAnswerTest, TakesTheSettingsInTheirOrderAndStopsAtTheFirstFault)
{
    const Values start = Current();
    // Besides the plain values this covers blanks around a number (" 12 " becomes 12), an address
    // without its closing slash, and an unknown member, which is ignored.
    const std::string full =
        R"({"hidelog":"1","loginhost":"login.test","chargehost":"pay.test","iosaudit":0,"ptid":" 12 ",)"
        R"("dirtyword":"0","cdn":"http://127.0.0.1:9/c","privacy":"p","agreement":"a","language":2,"extra":1})";
    struct Case {
        std::string name;
        std::string body;
        UpdateInfoOutcome outcome;
        Values expected;
        std::string logLine; // part of the one error line expected; empty: none
    };
    Values all = start;
    all.showLog = false;
    all.loginDomain = "login.test";
    all.chargeDomain = "pay.test";
    all.iosAudit = true;
    all.ptid = 12;
    all.dirtyWord = false;
    all.cdn = "http://127.0.0.1:9/c/";
    all.privacy = "p";
    all.agreement = "a";
    all.language = 2;

    // What an answer with just the three required members leaves behind. The empty cdn becomes
    // "/", and the other values keep their start.
    Values required = start;
    required.loginDomain = "l";
    required.chargeDomain = "c";
    required.cdn = "/";

    // Settings take effect one by one and are not rolled back: when cdn turns out to be missing,
    // the two hosts read before it stay set.
    Values upToCharge = start;
    upToCharge.loginDomain = "l";
    upToCharge.chargeDomain = "c";

    // A rejected answer applies none of its settings, but it does set devOps, which tells it apart
    // from a failed one.
    Values rejected = start;
    rejected.devOps = "/";

    // Numbers are accepted where text is usual: a host of 5 is stored as "5". A dirtyword of 7
    // counts as on, and a hidelog of 0 leaves the log showing.
    Values numbers = required;
    numbers.loginDomain = "5";
    numbers.ptid = -3;
    numbers.dirtyWord = true;

    // A code other than 0, a blank answer and JSON null are Rejected; a broken structure or an
    // unusable setting is Failed. The code is compared without trimming, so " 0" is rejected
    // although a ptid of " 12 " is read. A bad ptid is ignored, but a bad language fails after
    // everything before it has been applied.
    const Case kCases[] = {
        {"every setting", Answer("0", full), UpdateInfoOutcome::Applied, all, ""},
        {"code as a string, blanks and a byte-order mark around the answer",
            "\xEF\xBB\xBF \r\n" + Answer("\"0\"", full) + "\n\t ", UpdateInfoOutcome::Applied, all, ""},
        {"required members only, empty cdn", Answer("0", R"({"loginhost":"l","chargehost":"c","cdn":""})"),
            UpdateInfoOutcome::Applied, required, ""},
        {"numbers in their text form",
            Answer("0", R"({"loginhost":5,"chargehost":"c","cdn":"","ptid":-3,"dirtyword":7,"hidelog":0})"),
            UpdateInfoOutcome::Applied, numbers, ""},
        {"ptid that is no number is ignored", Answer("0", R"({"loginhost":"l","chargehost":"c","cdn":"","ptid":"x"})"),
            UpdateInfoOutcome::Applied, required, ""},
        {"rejected code", Answer("1", full), UpdateInfoOutcome::Rejected, rejected, "获取cdn地址失败,或者解析格式错误"},
        {"code \" 0\" is not \"0\"", Answer("\" 0\"", full), UpdateInfoOutcome::Rejected, rejected, "获取cdn地址失败"},
        {"blank answer", " \n\t", UpdateInfoOutcome::Rejected, rejected, "获取cdn地址失败"},
        {"JSON null", " null\n", UpdateInfoOutcome::Rejected, rejected, "获取cdn地址失败,或者解析格式错误"},
        {"not JSON", "<html>busy</html>", UpdateInfoOutcome::Failed, start, "get SVRList exception: "},
        {"not an object", "[0]", UpdateInfoOutcome::Failed, start, "get SVRList exception: "},
        {"no ErrorCode", R"({"Data":"{}"})", UpdateInfoOutcome::Failed, start, "get SVRList exception: "},
        {"no Data", R"({"ErrorCode":0})", UpdateInfoOutcome::Failed, start, "get SVRList exception: "},
        {"Data is an object", R"({"ErrorCode":0,"Data":{"loginhost":"l","chargehost":"c","cdn":"x"}})",
            UpdateInfoOutcome::Failed, start, "\"Data\" is not a string"},
        {"Data does not parse", Answer("0", "{loginhost"), UpdateInfoOutcome::Failed, start, "get SVRList exception: "},
        {"cdn missing after the hosts", Answer("0", R"({"loginhost":"l","chargehost":"c"})"), UpdateInfoOutcome::Failed,
            upToCharge, "the settings lack \"cdn\""},
        {"language not a number after the rest",
            Answer("0", R"({"loginhost":"l","chargehost":"c","cdn":"","language":"en"})"), UpdateInfoOutcome::Failed,
            required, "the language \"en\" is not a 32-bit integer"},
    };
    for (const Case& c : kCases) {
        // Brings back the state that start was copied from, so that no case builds on the values
        // of the one before.
        Reset();
        TestSupport::LogCapture log;
        EXPECT_EQ(EvaluateUpdateInfoAnswer(c.body), c.outcome) << c.name;
        EXPECT_TRUE(Current() == c.expected) << c.name;
        const auto errors = log.Messages(LogLevel::Error);
        if (c.logLine.empty()) {
            EXPECT_TRUE(errors.empty()) << c.name << ": " << (errors.empty() ? "" : errors[0]);
            continue;
        }
        ASSERT_EQ(errors.size(), 1u) << c.name;
        EXPECT_NE(errors[0].find(c.logLine), std::string::npos) << c.name << ": " << errors[0];
        if (c.outcome == UpdateInfoOutcome::Failed) {
            // Searching backwards from position 0 can match only at the very start, so this checks
            // the prefix.
            EXPECT_EQ(errors[0].rfind("get SVRList exception: ", 0), 0u) << c.name << ": " << errors[0];
            // The logged answer starts at its first character that isn't blank. A wholly blank
            // body would have no such position, but it is Rejected and never gets here.
            EXPECT_NE(
                errors[0].find("\n" + std::string(c.body.substr(c.body.find_first_not_of(" \n\t")))), std::string::npos)
                << c.name << ": the answer follows the reason";
        }
    }
}

TEST_F(UpdateInfoAnswerTest, TextForms)
{
    struct Case {
        nlohmann::json value;
        std::string text;
    };
    // Strings lose their quotes, 0.0 drops its fraction, true gets a capital, null becomes empty
    // text, and an object stays compact JSON.
    const Case kCases[] = {{"abc", "abc"}, {0, "0"}, {-12, "-12"}, {2.5, "2.5"}, {0.0, "0"}, {true, "True"},
        {nullptr, ""}, {nlohmann::json::object({{"a", 1}}), R"({"a":1})"}};
    for (const auto& c : kCases)
        EXPECT_EQ(JsonTextForm(c.value), c.text) << c.value.dump();
}

} // namespace
