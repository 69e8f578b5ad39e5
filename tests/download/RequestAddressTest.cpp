/*
 * Checks how a URL and a query are joined into the address that is requested. A table test calls
 * RequestAddress directly on pairs of strings; a fixture test then downloads files through a
 * manager and sees the same encoding from both ends, as the server matches the decoded path while
 * its recorded hit shows the encoded target.
 */
#include "download/RequestAddress.h"

#include "DownloadFixture.h"

#include <gtest/gtest.h>

using GamePreUpdate::RequestAddress;
using TestSupport::ReadFile;
using namespace DownloadTest;

namespace {

TEST(RequestAddressTest, EncodesWhatCannotStandInTheAddressAndKeepsTheRest)
{
    struct Case {
        const char* url;
        const char* query;
        const char* expected;
    };
    // A percent sign is kept only where two hex digits follow: a%20b stays as it is, while a%2 and
    // a%zz have theirs turned into %25. A question mark is encoded in the URL part but kept in the
    // query, since the first bare one separates the two.
    const Case cases[] = {
        {"http://h:1/res/a.bin", "", "http://h:1/res/a.bin?"},
        {"http://h:1/a b.bin", "", "http://h:1/a%20b.bin?"},
        {"http://h:1/a#1.bin", "", "http://h:1/a%231.bin?"},
        {"http://h:1/why?.bin", "", "http://h:1/why%3F.bin?"},
        {"http://h:1/a+b.bin", "", "http://h:1/a+b.bin?"},
        {"http://h:1/资源.bin", "", "http://h:1/%E8%B5%84%E6%BA%90.bin?"},
        {"http://h:1/a%20b.bin", "", "http://h:1/a%20b.bin?"},
        {"http://h:1/100%.bin", "", "http://h:1/100%25.bin?"},
        {"http://h:1/a%2", "", "http://h:1/a%252?"},
        {"http://h:1/a%zz", "", "http://h:1/a%25zz?"},
        {"http://h:1/q\"<>\\^`{|}[]", "", "http://h:1/q%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D?"},
        {"http://h:1/keep-._~!$&'()*,;=:@/x", "", "http://h:1/keep-._~!$&'()*,;=:@/x?"},
        {"http://h:1/tab\there\n", "", "http://h:1/tab%09here%0A?"},
        {"http://h:1/a.bin", "crc=1 2", "http://h:1/a.bin?crc=1%202"},
        {"http://h:1/a.bin", "v=?&w=/#", "http://h:1/a.bin?v=?&w=/%23"},
        {"http://h:1/a.bin", "s=%41", "http://h:1/a.bin?s=%41"},
        {"https://user@cdn.example:8443", "", "https://user@cdn.example:8443?"},
        {"relative/a b", "", "relative/a%20b?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(RequestAddress(c.url, c.query), c.expected);
    }
}

using RequestAddressDownloadTest = DownloadFixture;

TEST_F(RequestAddressDownloadTest, NamesWithCharactersOutsideTheAddressGrammarAreFetchedAndSavedAsNamed)
{
    struct Case {
        const char* name; // as the caller names the file
        const char* serverPath; // the path the server must see, decoded
        const char* target; // the path as sent
    };
    // The last row shows that an escape in a name counts as already encoded: it is sent unchanged
    // and the server decodes it to a space, yet the file is saved with %20 in its name.
    const Case cases[] = {
        {"with space.bin", "/with space.bin", "/with%20space.bin?"},
        {"hash#1.bin", "/hash#1.bin", "/hash%231.bin?"},
        {"plus+sign.bin", "/plus+sign.bin", "/plus+sign.bin?"},
        {"界面/图标.png", "/界面/图标.png", "/%E7%95%8C%E9%9D%A2/%E5%9B%BE%E6%A0%87.png?"},
        {"already%20escaped.bin", "/already escaped.bin", "/already%20escaped.bin?"},
    };
    auto& manager = MakeManager();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is shared by the rounds, so without this the wait for one completion would end
        // at once on the previous round's entry.
        completions.clear();
        const std::string body = std::string("body of ") + c.name;
        ServeBytes(c.serverPath, body);
        const auto savePath = (dir / c.name).string();

        manager.AddDownFile(c.name, "", savePath, Record(), nullptr);
        ASSERT_TRUE(StepUntilCompletions(1));

        EXPECT_EQ(completions[0].error, nullptr);
        EXPECT_EQ(completions[0].fileName, savePath);
        EXPECT_EQ(ReadFile(savePath), body);
        EXPECT_EQ(Hits().back().target, c.target);
    }
}

} // namespace
