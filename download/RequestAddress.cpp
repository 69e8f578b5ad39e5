/*
 * Builds the address in three pieces: the origin copied as it is, then the path, then the query
 * after a '?'. OriginLength finds where the first piece ends, and AppendEncoded escapes the other
 * two, with a predicate deciding which characters each may hold. No state is kept between calls.
 */
#include "download/RequestAddress.h"

#include <cctype>

namespace GamePreUpdate {
namespace {

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Characters a path segment may hold as they are: unreserved, sub-delimiters, ':' and '@'.
bool StandsInPath(char c)
{
    // isalnum follows the C locale and may accept bytes above 0x7F; the second test leaves those
    // to be encoded.
    if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80)
        return true;
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
        return true;
    default:
        return false;
    }
}

bool StandsInQuery(char c) { return StandsInPath(c) || c == '?'; }

void AppendEncoded(std::string& out, std::string_view text, bool (*standsAsIs)(char))
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // An escape needs both hex digits: "%20" passes unchanged, while "100%" becomes "100%25".
        if (standsAsIs(c) || (c == '%' && i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2]))) {
            out += c;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    }
}

// The length of "scheme://host:port" at the start of `url`, 0 when it has none.
std::size_t OriginLength(std::string_view url)
{
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos || url.find_first_of("/?#") < scheme)
        return 0;
    const std::size_t pathStart = url.find_first_of("/?#", scheme + 3);
    return pathStart == std::string_view::npos ? url.size() : pathStart;
}

} // namespace

std::string RequestAddress(std::string_view url, std::string_view query)
{
    const std::size_t origin = OriginLength(url);
    std::string address(url.substr(0, origin));
    address.reserve(url.size() + query.size() + 16);
    AppendEncoded(address, url.substr(origin), StandsInPath);
    address += '?';
    AppendEncoded(address, query, StandsInQuery);
    return address;
}

} // namespace GamePreUpdate
