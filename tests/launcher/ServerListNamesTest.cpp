/*
 * Checks which names from a server list may become paths in the cache, first name by name and then
 * on a whole list, from which the unsafe entries are removed.
 */
#include "launcher/ServerListNames.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

using namespace GamePreUpdate;

namespace {

TEST(ServerListNamesTest, OnlyNamesThatStayInsideTheCacheAreSafe)
{
    struct Case {
        std::string name;
        bool safe;
    };
    // Two dots matter only as a whole path segment, so "a..b.png" and "..hidden/x" pass while
    // "a/.." does not. The name with a zero byte is given its length, since the literal alone
    // would end at "a".
    const Case kCases[] = {
        {"android/gcode.pak", true},
        {"backgrounds/a..b.png", true},
        {"..hidden/x", true},
        {"a/b/c.txt", true},
        {"../x", false},
        {"a/../../x", false},
        {"a/..", false},
        {"/etc/passwd", false},
        {"a\\b", false},
        {std::string("a\0b", 3), false},
        {"C:/x", false},
        {"", false},
        {"..", false},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(IsSafeEntryName(c.name), c.safe) << "name: " << c.name;
}

TEST(ServerListNamesTest, UnsafeEntriesAreDroppedWithOneErrorLineEach)
{
    TestSupport::LogCapture log;
    GameAsset::VersionDictionary list{
        {"ok.txt", {1, 2, "ok.txt"}}, {"../evil", {1, 2, "../evil"}}, {"/abs", {1, 2, "/abs"}}};
    // The list is changed in place and the number of dropped entries is returned: three entries,
    // two refused, one left.
    EXPECT_EQ(RefuseUnsafeNames(list), 2);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list.contains("ok.txt"));
    const auto errors = log.Messages(EngineHost::LogLevel::Error);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("不下载: ../evil"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("不下载: /abs"), std::string::npos) << errors[1];
}

} // namespace
