#pragma once

#include <string>
#include <string_view>

namespace GamePreUpdate {

// The address a download asks for: `url` + "?" + `query`, made valid for the request line.
// File names may hold characters that cannot stand in an address (a blank, '#', non-ASCII
// text): each such byte of the path and of the query is percent-encoded (non-ASCII text as
// its UTF-8 bytes), while a '%' that already starts an escape stays as it is. In the path a
// '?' or '#' is part of a name and is encoded too. The scheme and the host are kept as given.
std::string RequestAddress(std::string_view url, std::string_view query);

} // namespace GamePreUpdate
