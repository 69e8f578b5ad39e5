/*
 * Reads an HTTP answer's headers line by line and keeps a few of them in a ResponseHead. Take
 * sorts each line: a status line clears what was gathered, a blank line ends the block without
 * clearing it, and header lines are matched by name regardless of case. Content-Range values go on
 * to ParseContentRange, which touches the head only once the whole value has passed its checks.
 */
#include "download/ResponseHeaders.h"

#include "engine/AsciiText.h"

#include <charconv>
#include <optional>

namespace GamePreUpdate {
namespace {

using EngineHost::StartsWithNoCase;

// The value of a header line "Name: value\r\n" that starts with `name` (colon included).
std::optional<std::string_view> HeaderValue(std::string_view line, std::string_view name)
{
    if (!StartsWithNoCase(line, name))
        return std::nullopt;
    std::string_view value = line.substr(name.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (
        !value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    return value;
}

std::int64_t ParseCount(std::string_view text)
{
    std::int64_t value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so the end must be checked too:
    // "12x", an empty text and "-5" give -1.
    return error == std::errc() && end == text.data() + text.size() && value >= 0 ? value : -1;
}

} // namespace

void ParseContentRange(std::string_view value, ResponseHead& head)
{
    if (!StartsWithNoCase(value, "bytes "))
        return;
    value.remove_prefix(6);
    const auto dash = value.find('-');
    const auto slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return;
    // "100-199/200" splits at 3 and 7 into 100, 199 and 200. An unknown total, "*", parses as -1
    // and is refused by the check below.
    const std::int64_t first = ParseCount(value.substr(0, dash));
    const std::int64_t last = ParseCount(value.substr(dash + 1, slash - dash - 1));
    const std::int64_t total = ParseCount(value.substr(slash + 1));
    if (first < 0 || last < first || total <= last)
        return;
    head.rangeFirst = first;
    head.rangeTotal = total;
}

ResponseHeaders::Line ResponseHeaders::Take(std::string_view line)
{
    if (line.starts_with("HTTP/")) {
        // A new answer begins (interim, redirect or final).
        m_hasLocation = false;
        // Without this, a redirect's entity tag could be taken for the final answer's.
        m_head = {};
        return Line::Status;
    }
    if (line == "\r\n" || line == "\n")
        return Line::End;
    if (StartsWithNoCase(line, "location:"))
        m_hasLocation = true;
    else if (auto etag = HeaderValue(line, "etag:"))
        m_head.etag = *etag;
    else if (auto modified = HeaderValue(line, "last-modified:"))
        m_head.lastModified = *modified;
    else if (auto range = HeaderValue(line, "content-range:"))
        ParseContentRange(*range, m_head);
    return Line::Header;
}

} // namespace GamePreUpdate
