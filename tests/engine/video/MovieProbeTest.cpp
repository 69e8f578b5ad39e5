/*
 * Checks the two steps from a movie address to its facts: turning the address into a local path,
 * and reading length and picture size from the file there. Both refuse by throwing
 * MovieProbeError. The movies are made on the spot in a temporary folder, so each test knows what
 * the probe has to find.
 */
#include "engine/video/MovieProbe.h"

#include "support/MovieFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace EngineHost;

namespace {

TEST(MovieProbeTest, AddressesNameLocalFilesOnly)
{
    struct Case {
        std::string url;
        std::optional<std::string> expectedPath; // none: refused
    };
    // Escapes are decoded only when two hex digits follow the percent sign: "%20" becomes a space
    // and "%2E" a dot, while "100%.mp4" and "bad%zzescape" stay as they are. An escaped zero byte
    // is refused, since a C string would end there and "1.mp4%00.txt" would name "1.mp4". A "://"
    // further along in a path does not make it an address.
    const Case kCases[] = {
        {"/data/flash/1.mp4", "/data/flash/1.mp4"},
        {"flash/1.mp4", "flash/1.mp4"},
        {"file:///data/flash/1.mp4", "/data/flash/1.mp4"},
        {"FILE:///data/1.mp4", "/data/1.mp4"},
        {"file://localhost/data/1.mp4", "/data/1.mp4"},
        {"file:///data/my%20movie%2Emp4", "/data/my movie.mp4"},
        {"file:///data/100%.mp4", "/data/100%.mp4"},
        {"file:///data/bad%zzescape", "/data/bad%zzescape"},
        {"/data/odd://name.mp4", "/data/odd://name.mp4"},
        {"pipe:0", "pipe:0"}, // a file name, opened as such
        {"file://server/share/1.mp4", std::nullopt},
        {"file://localhost", std::nullopt},
        {"file:///data/1.mp4%00.txt", std::nullopt},
        {"http://127.0.0.1/1.mp4", std::nullopt},
        {"rtmp://127.0.0.1/live", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : kCases) {
        if (c.expectedPath) {
            EXPECT_EQ(MoviePathOfUrl(c.url), *c.expectedPath) << "url: " << c.url;
        } else {
            EXPECT_THROW(MoviePathOfUrl(c.url), MovieProbeError) << "url: " << c.url;
        }
    }
}

TEST(MovieProbeTest, ReadsLengthAndSizeFromRealMovies)
{
    TestSupport::TempDir dir;
    struct Case {
        std::string name;
        double seconds;
        TestSupport::MovieContent content;
        // Kept apart from the seconds asked for, because the raw stream runs for 1 s but reports
        // 0.
        double expectedLength;
    };
    const Case kCases[] = {
        {"one.mp4", 1.0, TestSupport::MovieContent::Picture, 1.0},
        {"with sound.mp4", 2.5, TestSupport::MovieContent::PictureAndSound, 2.5},
        {"raw.h264", 1.0, TestSupport::MovieContent::Picture, 0.0}, // a bare stream says no length
    };
    for (const auto& c : kCases) {
        ASSERT_NO_THROW(TestSupport::MakeMovie(dir / c.name, c.seconds, c.content)) << c.name;
        const MovieInfo info = ProbeMovie((dir / c.name).string());
        // Encoded lengths need not be exact: for 2.5 s, values from 2.4 to 2.6 pass.
        EXPECT_NEAR(info.lengthSeconds, c.expectedLength, 0.1) << c.name;
        EXPECT_EQ(info.width, 64) << c.name;
        EXPECT_EQ(info.height, 64) << c.name;
    }
}

TEST(MovieProbeTest, FilesThatAreNoMovieAreRefusedWithTheReason)
{
    TestSupport::TempDir dir;
    // A sound file opens without trouble and is refused only when its streams are looked at, hence
    // its different message.
    ASSERT_NO_THROW(TestSupport::MakeMovie(dir / "tone.m4a", 1.0, TestSupport::MovieContent::SoundOnly));
    TestSupport::WriteFile(dir / "notes.txt", "these are notes, not a movie\n");
    // The same words as in notes.txt under a movie's name: the content decides, not the extension.
    TestSupport::WriteFile(dir / "fake.mp4", "these are notes, not a movie\n");
    TestSupport::WriteFile(dir / "empty.mp4", "");
    struct Case {
        std::string name;
        std::string expectedText;
    };
    const Case kCases[] = {
        {"tone.m4a", "holds no video stream"},
        {"notes.txt", "Cannot open the movie"},
        {"fake.mp4", "Cannot open the movie"},
        {"empty.mp4", "Cannot open the movie"},
        {"missing.mp4", "Cannot open the movie"},
    };
    for (const auto& c : kCases) {
        const std::string path = (dir / c.name).string();
        try {
            ProbeMovie(path);
            // Reached only when the probe returns, which would otherwise go unnoticed.
            ADD_FAILURE() << c.name << " was taken for a movie";
        } catch (const MovieProbeError& error) {
            EXPECT_NE(std::string(error.what()).find(c.expectedText), std::string::npos)
                << c.name << ": " << error.what();
            // The message must name the file as well as the reason, so that a log line is enough
            // to find it.
            EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << c.name << ": " << error.what();
        }
    }
}

} // namespace
