/*
 * Checks that an exception built from an address keeps it in msg, appends it to a fixed text in
 * what(), and starts with canReload false.
 */
#include "download/DownloadException.h"

#include "engine/ErrorText.h"

#include <gtest/gtest.h>

namespace {

TEST(DownloadExceptionTest, MessageNamesTheFileAndReloadStartsFalse)
{
    const GamePreUpdate::DownloadException error("http://cdn/a/b.bin");
    EXPECT_EQ(error.msg, "http://cdn/a/b.bin");
    EXPECT_STREQ(error.what(), "文件下载出错!http://cdn/a/b.bin");
    EXPECT_FALSE(error.canReload);
    EXPECT_TRUE(EngineHost::ErrorText(error).starts_with("GamePreUpdate::DownloadException: 文件下载出错!"));
}

} // namespace
