#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace GamePreUpdate {

// How the update server's answer was taken.
enum class UpdateInfoOutcome {
    Applied,  // accepted; every setting applied
    Rejected, // "ErrorCode" was not "0", or the answer was blank
    Failed,   // it did not parse, or lacked or mistyped a member; settings before it stay
};

// Takes the update-info answer `body` (a JSON object whose "Data" string holds the settings
// object) and applies its settings to the process-wide values of Utility, member by member in
// a fixed order. A rejected answer sets sDevOpsData to "/" and writes an error line; a failing
// one writes "get SVRList exception: " with the reason and the answer to the engine's log.
// Main thread.
UpdateInfoOutcome EvaluateUpdateInfoAnswer(std::string_view body);

// The text form of a JSON value as the settings read it: a string unchanged, a number in
// decimal, a boolean as "True"/"False", null as empty, anything else as its JSON text.
std::string JsonTextForm(const nlohmann::json& value);

} // namespace GamePreUpdate
