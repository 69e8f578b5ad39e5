#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace GamePreUpdate {

// How the update server's answer was taken.
enum class UpdateInfoOutcome {
    Applied, // accepted; every setting applied
    Rejected, // "ErrorCode" was not "0", the answer was blank or too long, or "cdn" is not a web address
    Failed, // it did not parse, or lacked or mistyped a member; settings before it stay
};

// Takes the update-info answer `body` (a JSON object whose "Data" string holds the settings
// object) and applies its settings to the process-wide values of Utility, member by member in
// a fixed order. A rejected answer sets sDevOpsData to "/" and writes an error line; a failing
// one writes "get SVRList exception: " with the reason and the answer to the engine's log.
// The content address must be an http:// or https:// one (or empty): any other (file://, a
// bare path) would make the launch read local files as the server's. The log line quotes at most
// `quotedCharacters` of the answer. Main thread.
UpdateInfoOutcome EvaluateUpdateInfoAnswer(std::string_view body, std::size_t quotedCharacters = 200);

// Rejects an answer without reading it (one longer than its cap): as a rejected answer does.
UpdateInfoOutcome RejectUpdateInfoAnswer();

// At most `characters` UTF-8 characters of `text`, with "…" when it was cut: what a log line
// quotes of an outside input.
std::string QuotedPart(std::string_view text, std::size_t characters);

// The text form of a JSON value as the settings read it: a string unchanged, a number in
// decimal, a boolean as "True"/"False", null as empty, anything else as its JSON text.
std::string JsonTextForm(const nlohmann::json& value);

} // namespace GamePreUpdate
