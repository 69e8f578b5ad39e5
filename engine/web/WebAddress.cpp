/*
 * Sorts a URL into an address kind by its prefix and cuts out the parts a reader needs. The prefix
 * checks run in turn and each match returns at once. An address that matches none of them, or
 * lacks a required part, comes back as Unsupported with a text in `problem` instead of an
 * exception. The parts are copied as they stand, without decoding escapes or looking at the disk.
 */
#include "engine/web/WebAddress.h"

#include "engine/AsciiText.h"

namespace EngineHost {
namespace {

// `kind` keeps its default, Unsupported, so only the text has to be set.
WebAddress Unsupported(std::string_view url, std::string_view why)
{
    WebAddress address;
    address.problem = std::string("unsupported address \"") + std::string(url) + "\": " + std::string(why);
    return address;
}

} // namespace

WebAddress WebAddress::Parse(std::string_view url)
{
    constexpr std::string_view kFile = "file://";
    constexpr std::string_view kJar = "jar:file://";
    constexpr std::string_view kEntrySeparator = "!/";

    if (StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://")) {
        WebAddress address;
        address.kind = Kind::Http;
        address.location = std::string(url);
        return address;
    }
    if (StartsWithNoCase(url, kFile)) {
        const std::string_view path = url.substr(kFile.size());
        if (path.empty() || path.front() != '/')
            return Unsupported(url, "a file address needs an absolute path");
        WebAddress address;
        address.kind = Kind::File;
        address.location = std::string(path);
        return address;
    }
    if (StartsWithNoCase(url, kJar)) {
        const std::string_view rest = url.substr(kJar.size());
        const std::size_t separator = rest.find(kEntrySeparator);
        if (separator == std::string_view::npos)
            return Unsupported(url, "a package address needs \"!/\" before the entry name");
        const std::string_view path = rest.substr(0, separator);
        const std::string_view entry = rest.substr(separator + kEntrySeparator.size());
        if (path.empty() || path.front() != '/')
            return Unsupported(url, "a package address needs an absolute path");
        if (entry.empty())
            return Unsupported(url, "a package address needs an entry name");
        WebAddress address;
        address.kind = Kind::PackedEntry;
        address.location = std::string(path);
        address.entry = std::string(entry);
        return address;
    }
    if (!url.empty() && url.front() == '/') {
        // A bare absolute path reads as a file address, as the platform's address parser takes
        // it: an iOS app's packaged folder is such a path and is fetched without a scheme.
        WebAddress address;
        address.kind = Kind::File;
        address.location = std::string(url);
        return address;
    }
    return Unsupported(url, "only http://, https://, file://, jar:file:// addresses and absolute paths are read");
}

} // namespace EngineHost
