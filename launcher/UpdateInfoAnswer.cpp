/*
 * Turns the update server's answer into process-wide settings. The answer is trimmed and parsed,
 * its error code is checked, and the string in "Data" is parsed a second time as the settings
 * object. The content address is checked before anything is applied; then a table of members is
 * walked in order, each member handing its text form to its own setter. Exceptions from the
 * parsing and the setters end in one handler, which logs them and reports failure without undoing
 * what was already set.
 */
#include "launcher/UpdateInfoAnswer.h"

#include "engine/ErrorText.h"
#include "engine/Log.h"
#include "launcher/ContentHosts.h"
#include "launcher/LaunchConfiguration.h"
#include "log/GameLog.h"
#include "storage/Utility.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

namespace GamePreUpdate {

using GameAsset::Utility;

namespace {

std::string Trimmed(const std::string& text)
{
    constexpr std::string_view kBlanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// "cdnlist": a JSON array of further content addresses, each http:// or https:// without the
// trailing "/" the launcher adds. An entry that is not such an address is left out with a warning;
// a value that is no array is an error of the answer, like a malformed member.
void ApplyFallbackHosts(const std::string& text);

// One member of the settings object, in the order the members are taken.
struct SettingMember {
    const char* name;
    bool required;
    void (*apply)(const std::string& text);
};

// The order matters: "cdn" clears the fallback addresses, so "cdnlist" has to come after it, or
// its entries would be lost. It also decides what stays when a member throws: a bad "language"
// comes last, so all the others are applied by then. For "iosaudit" being present is enough; its
// value is not looked at.
const SettingMember kSettings[] = {
    {"hidelog", false,
        [](const std::string& text) {
            if (text == "1")
                Tessera::GameAssets::GameLog::showLog = false;
        }},
    {"loginhost", true, [](const std::string& text) { Utility::sLoginDomain = text; }},
    {"chargehost", true, [](const std::string& text) { Utility::sChargeDomain = text; }},
    {"iosaudit", false, [](const std::string&) { Utility::IsIosAudit = true; }},
    {"ptid", false,
        [](const std::string& text) {
            // Text that is no 32-bit integer leaves the earlier id in place, unlike "language",
            // which fails the answer.
            if (const auto id = ParseInt32(text))
                Utility::DevOpsPtId = *id;
        }},
    {"dirtyword", false, [](const std::string& text) { Utility::IsDirtyWord39 = !(text.empty() || text == "0"); }},
    {"cdn", true,
        [](const std::string& text) {
            // The slash is added even to an empty address, which becomes "/".
            Utility::sCDNPath = text + "/";
            ContentHosts::sFallbackCDNPaths.clear(); // a new address comes with its own fallbacks, or none
        }},
    {"cdnlist", false, ApplyFallbackHosts},
    {"privacy", false, [](const std::string& text) { Utility::sPrivacyUrl = text; }},
    {"agreement", false, [](const std::string& text) { Utility::sAgreementUrl = text; }},
    {"language", false,
        [](const std::string& text) {
            const auto language = ParseInt32(text);
            if (!language)
                throw std::invalid_argument("the language \"" + text + "\" is not a 32-bit integer");
            Utility::sLanguageId = *language;
        }},
};

bool StartsWithNoCase(std::string_view text, std::string_view start)
{
    return text.size() >= start.size() && std::equal(start.begin(), start.end(), text.begin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
    });
}

// An empty "cdn" is allowed (the launch goes on with the cache); a missing one fails later.
bool NamesAWebAddress(const nlohmann::json& settings)
{
    // True here does not mean the address is good: settings that are no object, or lack "cdn", are
    // let through so that ApplySettings throws and the outcome is Failed, not Rejected.
    if (!settings.is_object())
        return true;
    const auto cdn = settings.find("cdn");
    if (cdn == settings.end())
        return true;
    const std::string text = JsonTextForm(*cdn);
    return text.empty() || StartsWithNoCase(text, "http://") || StartsWithNoCase(text, "https://");
}

void ApplySettings(const nlohmann::json& settings)
{
    if (!settings.is_object())
        throw std::invalid_argument("the settings in \"Data\" are not a JSON object");
    for (const SettingMember& member : kSettings) {
        const auto found = settings.find(member.name);
        if (found == settings.end()) {
            // Tested when the member's turn comes, not up front, so members earlier in the table
            // are already applied. A member that is present but null passes as empty text.
            if (member.required)
                throw std::invalid_argument(std::string("the settings lack \"") + member.name + "\"");
            continue;
        }
        member.apply(JsonTextForm(*found));
    }
}

void ApplyFallbackHosts(const std::string& text)
{
    // The list may arrive as a JSON array or as a string holding one: the text form of both parses
    // to the same array. An empty text does not parse and throws.
    const nlohmann::json list = nlohmann::json::parse(text);
    if (!list.is_array())
        throw std::invalid_argument("\"cdnlist\" is not a JSON array of content addresses");
    for (const nlohmann::json& entry : list) {
        const std::string address = JsonTextForm(entry);
        if (!entry.is_string() || !(StartsWithNoCase(address, "http://") || StartsWithNoCase(address, "https://"))) {
            EngineHost::Log::Warning(
                "an entry of the update-info answer's \"cdnlist\" is not an http:// or https:// address; left out: " +
                QuotedPart(address, 200));
            continue;
        }
        // Appends without clearing: the list was emptied when "cdn" was applied.
        ContentHosts::sFallbackCDNPaths.push_back(address + "/");
    }
}

} // namespace

std::string JsonTextForm(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::string:
        return value.get<std::string>();
    case nlohmann::json::value_t::number_integer:
        return std::to_string(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
        return std::to_string(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: {
        char buffer[64];
        // Without a format, to_chars writes the shortest text that reads back as the same double,
        // so 0.5 gives "0.5" and 1.0 gives "1".
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>());
        return std::string(buffer, result.ptr);
    }
    case nlohmann::json::value_t::boolean:
        return value.get<bool>() ? "True" : "False";
    case nlohmann::json::value_t::null:
        return {};
    default:
        return value.dump();
    }
}

std::string QuotedPart(std::string_view text, std::size_t characters)
{
    std::size_t end = 0;
    // Counts characters but moves `end` by bytes, so a cut never splits a UTF-8 sequence: "é1" cut
    // to one character takes both bytes of "é" and gives "é…".
    for (std::size_t counted = 0; end < text.size() && counted < characters; ++counted) {
        ++end;
        // Bytes of the form 10xxxxxx continue the character before them.
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end; // the rest of a character
    }
    return end < text.size() ? std::string(text.substr(0, end)) + "…" : std::string(text);
}

UpdateInfoOutcome RejectUpdateInfoAnswer()
{
    Utility::sDevOpsData.emplace(1, '/');
    Tessera::GameAssets::GameLog::LogError("获取cdn地址失败,或者解析格式错误");
    return UpdateInfoOutcome::Rejected;
}

UpdateInfoOutcome EvaluateUpdateInfoAnswer(std::string_view body, std::size_t quotedCharacters)
{
    // The byte-order mark goes first: it is not among the blanks, so blanks behind it would
    // otherwise stay.
    const std::string answer = Trimmed(Utility::RemoveBomHead(body));
    try {
        const nlohmann::json parsed = answer.empty() ? nlohmann::json() : nlohmann::json::parse(answer);
        // A JSON null is no value: refused like a blank answer, not taken as a malformed one.
        if (answer.empty() || parsed.is_null() || JsonTextForm(parsed.at("ErrorCode")) != "0")
            return RejectUpdateInfoAnswer();
        const nlohmann::json& data = parsed.at("Data");
        if (!data.is_string())
            throw std::invalid_argument("\"Data\" is not a string holding the settings");
        const nlohmann::json settings = nlohmann::json::parse(data.get<std::string>());
        // Done before ApplySettings, so an answer with a bad address changes none of the settings.
        if (!NamesAWebAddress(settings)) {
            // at("cdn") cannot throw here: the test fails only for an object that has the member.
            EngineHost::Log::Warning("the update-info answer's \"cdn\" is not an http:// or https:// address: " +
                QuotedPart(JsonTextForm(settings.at("cdn")), quotedCharacters));
            return RejectUpdateInfoAnswer();
        }
        ApplySettings(settings);
        return UpdateInfoOutcome::Applied;
    } catch (const std::exception& error) {
        // Reason and answer are each cut to `quotedCharacters`, since an error text can itself
        // quote the input.
        EngineHost::Log::Error("get SVRList exception: " + QuotedPart(EngineHost::ErrorText(error), quotedCharacters) +
            "\n" + QuotedPart(answer, quotedCharacters));
        return UpdateInfoOutcome::Failed;
    }
}

} // namespace GamePreUpdate
