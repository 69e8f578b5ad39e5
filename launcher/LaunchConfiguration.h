#pragma once

#include "storage/Utility.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace GamePreUpdate {

// Reads one launch configuration text into `table`: every element named "node", at any depth
// and in document order, stores its "str" under its "type" and integer "id"; a later node for
// the same type and id replaces the earlier text. Main thread (the table has no lock).
//
// The text comes from the app package or the cache, so it is checked: a text that is not
// well-formed XML stores nothing, and a node without one of its three attributes or with an id
// that is no 32-bit integer is skipped; each writes one warning line to the engine's log.
// Returns the number of nodes stored.
int ReadLaunchConfiguration(std::string_view xml, GameAsset::Utility::TipTable& table);

// A decimal 32-bit integer with an optional sign, surrounding white space allowed.
std::optional<std::int32_t> ParseInt32(std::string_view text);
// A number of seconds ("2", "1.5", "-0.5e1"), surrounding white space allowed.
std::optional<float> ParseSeconds(std::string_view text);

// `format` with every "{0}" replaced by `value`.
std::string FormatTip(std::string_view format, std::string_view value);

// The background pictures to try, most specific first: per identifier and version, per
// identifier, and the shared one (every "." of identifier and version made "_").
std::array<std::string, 3> BackgroundPictureNames(std::string_view identifier, std::string_view version);

} // namespace GamePreUpdate
