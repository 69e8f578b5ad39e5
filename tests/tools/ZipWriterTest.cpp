#include "tools/ZipWriter.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <zip.h>

#include <ctime>
#include <vector>

namespace {

// A release rebuilt from unchanged content must not make every phone download it again: the
// archive's bytes may not depend on when it was built.
TEST(ZipWriterTest, EntriesCarryAFixedTimeNotTheMomentOfTheBuild)
{
    TestSupport::TempDir folder;
    TestSupport::WriteFile(folder / "source.txt", "from a file");
    const std::vector<PreUpdateTools::ZipFileEntry> entries{
        PreUpdateTools::TextEntry("100", "return {}"),
        {.name = "scene/", .bytes = {}, .sourceFile = {}, .stored = false},
        {.name = "scene/a.txt", .bytes = {}, .sourceFile = folder / "source.txt", .stored = true},
    };
    PreUpdateTools::WriteZipArchive(folder / "pack.zip", entries);

    int error = 0;
    zip_t* archive = zip_open((folder / "pack.zip").c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    std::vector<std::time_t> times;
    for (zip_int64_t index = 0; index < zip_get_num_entries(archive, 0); ++index) {
        zip_stat_t stat;
        ASSERT_EQ(zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat), 0);
        times.push_back(stat.mtime);
    }
    zip_discard(archive);
    ASSERT_EQ(times.size(), entries.size());
    for (const std::time_t time : times) {
        std::tm utc{};
        gmtime_r(&time, &utc);
        // DOS times are local and of two-second steps: the day is what must hold still.
        EXPECT_EQ(utc.tm_year + 1900, 2020);
        EXPECT_EQ(utc.tm_yday, 0);
    }
    EXPECT_EQ(PreUpdateTools::ZipArchiveBytes(entries), PreUpdateTools::ZipArchiveBytes(entries));
}

} // namespace
