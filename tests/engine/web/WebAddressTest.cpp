/*
 * Checks how WebAddress::Parse splits an address into a kind, a location and, for something inside
 * a package, an entry name. A single table drives the test: each row is parsed, and its expected
 * kind decides whether the error text or the parsed parts are compared.
 */
#include "engine/web/WebAddress.h"

#include <gtest/gtest.h>

#include <string_view>

using namespace EngineHost;

namespace {

using Kind = WebAddress::Kind;

TEST(WebAddressTest, TakesAddressesApartByKind)
{
    struct Case {
        std::string_view url;
        Kind kind;
        std::string_view location;
        std::string_view entry;
    };
    const Case cases[] = {
        {"http://127.0.0.1:80/a?b=1", Kind::Http, "http://127.0.0.1:80/a?b=1", ""},
        {"HTTPS://example.test/list", Kind::Http, "HTTPS://example.test/list", ""},
        {"file:///data/files/gcode.xml", Kind::File, "/data/files/gcode.xml", ""},
        {"file:///data/with space/x", Kind::File, "/data/with space/x", ""},
        {"jar:file:///data/base.apk!/assets/gcode.xml", Kind::PackedEntry, "/data/base.apk", "assets/gcode.xml"},
        {"jar:file:///a!b/base.apk!/assets/x!/y", Kind::PackedEntry, "/a!b/base.apk", "assets/x!/y"},
        {"file://relative/path", Kind::Unsupported, "", ""},
        {"file://", Kind::Unsupported, "", ""},
        {"jar:file:///data/base.apk", Kind::Unsupported, "", ""},
        {"jar:file:///data/base.apk!/", Kind::Unsupported, "", ""},
        {"jar:file://base.apk!/x", Kind::Unsupported, "", ""},
        {"ftp://127.0.0.1/x", Kind::Unsupported, "", ""},
        {"/plain/path/gcode.xml", Kind::File, "/plain/path/gcode.xml", ""},
        {"plain/relative", Kind::Unsupported, "", ""},
        {"", Kind::Unsupported, "", ""},
    };
    for (const Case& c : cases) {
        const WebAddress address = WebAddress::Parse(c.url);
        EXPECT_EQ(address.kind, c.kind) << "url: " << c.url;
        // A refused address has no parts worth comparing, so its row checks the error text and
        // skips the rest.
        if (c.kind == Kind::Unsupported) {
            EXPECT_NE(address.problem.find(std::string(c.url)), std::string::npos)
                << "the error names the address: " << address.problem;
            continue;
        }
        EXPECT_EQ(address.location, c.location) << "url: " << c.url;
        EXPECT_EQ(address.entry, c.entry) << "url: " << c.url;
    }
}

} // namespace
