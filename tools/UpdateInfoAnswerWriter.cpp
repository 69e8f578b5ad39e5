/*
 * Builds the update server's answer as JSON text. UpdateInfoAnswerText checks the content
 * addresses first, then has UpdateInfoSettingsJson serialise the settings and stores that text as
 * a string under "Data", so the inner object is encoded twice and has to be parsed a second time.
 * Both use ordered_json, which keeps keys in insertion order, so reordering the assignments
 * changes the output.
 */
#include "tools/UpdateInfoAnswerWriter.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace PreUpdateTools {

std::string UpdateInfoSettingsJson(const UpdateInfoSettings& settings)
{
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    if (settings.hideLog)
        data["hidelog"] = "1";
    // The hosts and "cdn" are written even when empty. Numbers go out as strings, so a ptid of 7
    // becomes "7".
    data["loginhost"] = settings.loginHost;
    data["chargehost"] = settings.chargeHost;
    if (settings.iosAudit)
        data["iosaudit"] = "1";
    if (settings.ptid)
        data["ptid"] = std::to_string(*settings.ptid);
    // Three cases: unset leaves the key out, false writes "0" and true writes "1".
    if (settings.dirtyWord)
        data["dirtyword"] = *settings.dirtyWord ? "1" : "0";
    data["cdn"] = settings.cdn;
    if (!settings.cdnList.empty())
        data["cdnlist"] = settings.cdnList;
    if (settings.privacy)
        data["privacy"] = *settings.privacy;
    if (settings.agreement)
        data["agreement"] = *settings.agreement;
    if (settings.language)
        data["language"] = std::to_string(*settings.language);
    return data.dump();
}

std::string UpdateInfoAnswerText(const UpdateInfoSettings& settings)
{
    std::vector<std::string> addresses{settings.cdn};
    addresses.insert(addresses.end(), settings.cdnList.begin(), settings.cdnList.end());
    for (const std::string& address : addresses) {
        if (address.ends_with('/'))
            throw std::invalid_argument(
                "the content address \"" + address + "\" must not end with \"/\": the launcher adds one");
        if (address.find_first_of(" \t\r\n") != std::string::npos)
            throw std::invalid_argument("the content address \"" + address + "\" holds white space");
    }
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["ErrorCode"] = settings.errorCode;
    answer["Data"] = UpdateInfoSettingsJson(settings);
    return answer.dump();
}

} // namespace PreUpdateTools
