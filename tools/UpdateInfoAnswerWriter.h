#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace PreUpdateTools {

// What the update server tells the launcher: the content address and the process-wide settings
// for the game's code. Absent optional values leave their key out of the answer.
struct UpdateInfoSettings {
    std::string errorCode = "0"; // "0" accepts the answer; anything else rejects it
    std::string cdn; // content address without the trailing "/" the launcher adds
    std::vector<std::string> cdnList; // further content addresses ("cdnlist"), tried in order after "cdn"
    std::string loginHost;
    std::string chargeHost;
    bool hideLog = false; // "hidelog":"1" silences the launcher's ordinary log lines
    bool iosAudit = false; // the key's presence switches the store-review mode on
    std::optional<std::int32_t> ptid; // channel id
    std::optional<bool> dirtyWord; // word filter: "1" on, "0" off
    std::optional<std::string> privacy;
    std::optional<std::string> agreement;
    std::optional<std::int32_t> language;
};

// The settings object as JSON text, keys in the order the launcher applies them.
std::string UpdateInfoSettingsJson(const UpdateInfoSettings& settings);

// The whole answer: {"ErrorCode":…,"Data":"<the settings object's JSON text>"}. Throws
// std::invalid_argument for a "cdn" or "cdnlist" address that ends with "/" (the launcher adds
// one) or holds white space.
std::string UpdateInfoAnswerText(const UpdateInfoSettings& settings);

} // namespace PreUpdateTools
