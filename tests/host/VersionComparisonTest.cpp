/*
 * Feeds small hand-made version lists to CompareVersionLists and checks the verdict given to the
 * server entries. The first test leaves the local list empty, so only the picture name rules can
 * turn an entry away; the second fills both lists to show how crc, picture rule and local
 * leftovers interact.
 */
#include "host/VersionComparison.h"

#include <gtest/gtest.h>

using GameAsset::BundleInfo;
using GameAsset::VersionDictionary;
using PreUpdateHost::CompareVersionLists;
using PreUpdateHost::EntryVerdict;

namespace {

VersionDictionary List(std::initializer_list<BundleInfo> entries)
{
    VersionDictionary list;
    for (const auto& entry : entries)
        list[entry.name] = entry;
    return list;
}

TEST(VersionComparisonTest, PerAppAndPerChannelPicturesAreFetchedOnlyForThisAppOrChannel)
{
    struct Case {
        const char* name;
        EntryVerdict expected;
    };
    // App id a.b.c is matched as a_b_c and channel 12 as the plain number, so author_12 is wanted
    // and author_13 is not. The rule stops at .png: author_x_y.jpg counts as an ordinary new file.
    constexpr Case kCases[] = {
        {"backgrounds/author_a_b_c.png", EntryVerdict::New},
        {"backgrounds/author_12.png", EntryVerdict::New},
        {"backgrounds/author_x_y.png", EntryVerdict::OtherAppPicture},
        {"backgrounds/author_13.png", EntryVerdict::OtherAppPicture},
        {"backgrounds/gamelogo_a_b_c.png", EntryVerdict::New},
        {"backgrounds/gamelogo_12.png", EntryVerdict::New},
        {"backgrounds/gamelogo_x.png", EntryVerdict::OtherAppPicture},
        {"backgrounds/author_x_y.jpg", EntryVerdict::New},
        {"backgrounds/logo.png", EntryVerdict::New},
        // an author picture is judged by the author rule alone
        {"backgrounds/author_a_b_c_gamelogo_x.png", EntryVerdict::New},
    };
    for (const auto& c : kCases) {
        const auto comparison = CompareVersionLists({}, List({{5, 1, c.name}}), "a.b.c", 12);
        ASSERT_EQ(comparison.entries.size(), 1u);
        EXPECT_EQ(comparison.entries[0].verdict, c.expected) << c.name;
    }
}

TEST(VersionComparisonTest, OnlyTheCrcDecidesAndLocalExtrasAreKept)
{
    const auto local = List(
        {{10, 1, "same.txt"}, {20, 2, "edited.txt"}, {30, 3, "local-only.txt"}, {40, 4, "backgrounds/author_x.png"}});
    const auto server = List({{99, 1, "same.txt"}, {20, 7, "edited.txt"}, {40, 5, "backgrounds/author_x.png"}});

    // Entries are expected in name order, not in the order written above, which is why the
    // background picture has index 0.
    const auto comparison = CompareVersionLists(local, server, "a.b.c", 0);

    ASSERT_EQ(comparison.entries.size(), 3u);
    EXPECT_EQ(comparison.entries[0].server.name, "backgrounds/author_x.png");
    // The crc also differs here (4 against 5), yet the picture rule wins over Changed.
    EXPECT_EQ(comparison.entries[0].verdict, EntryVerdict::OtherAppPicture);
    EXPECT_EQ(comparison.entries[1].verdict, EntryVerdict::Changed);
    EXPECT_EQ(comparison.entries[1].local->crc, 2u);
    EXPECT_EQ(comparison.entries[2].verdict, EntryVerdict::Unchanged);
    ASSERT_EQ(comparison.onlyInLocal.size(), 1u);
    EXPECT_EQ(comparison.onlyInLocal[0].name, "local-only.txt");
}

} // namespace
