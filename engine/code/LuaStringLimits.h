#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <lua.hpp>

namespace EngineHost::Code {

// Replaces the string functions that can run for ever inside one C call, where the instruction
// budget cannot reach: string.rep refuses results past the string limit (and an empty string
// repeated, which Lua would copy byte by byte for ever); string.find, match, gmatch and gsub
// refuse a pattern whose worst-case work on the subject passes the pattern work limit
// (CodeModuleSettings).
void InstallStringLimits(lua_State* L);

// An upper bound on the steps Lua's matcher may take for `pattern` on `subject` (saturating at
// `ceiling` + 1); anchored only when `anchorCounts`. Lua patterns have no alternation, so the
// backtracking that blows up comes from quantified items that can trade characters with what
// follows them: each such item multiplies the work by the longest run of its class in the
// subject. None when the pattern cannot be read (Lua itself then reports it).
std::uint64_t PatternWorkBound(
    std::string_view subject, std::string_view pattern, bool anchorCounts, std::uint64_t ceiling);

} // namespace EngineHost::Code
