// A body that is not the file the caller expects never replaces the earlier copy: another
// announced length is refused before its body is read, another CRC-32 is discarded once it has
// arrived. And what the store of bodies in progress finds on disk (a file in its folder's place,
// a record with numbers out of range) never stops a download.
#include "DownloadFixture.h"

#include "support/Gzip.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

using GamePreUpdate::ExpectedBody;
using TestSupport::ReadFile;
using TestSupport::WriteFile;
using namespace DownloadTest;

namespace {

namespace fs = std::filesystem;
using EngineHost::LogLevel;

// Differs from the served bodies in length and content, so even a partly overwritten copy fails
// the comparison.
const std::string kEarlierCopy = "the earlier copy, which must stay";

std::uint32_t Crc32Of(const std::string& bytes)
{
    // The checksum starts from 0 and covers the whole string. zlib returns a wider type on some
    // platforms, but the value fits 32 bits.
    return static_cast<std::uint32_t>(::crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

class CheckedBodyTest : public DownloadFixture {
protected:
    // One download of `name` over an earlier copy, expecting `expected`: its error, and the
    // bytes its progress reports counted.
    struct Attempt {
        // Null when the download succeeded.
        std::shared_ptr<GamePreUpdate::DownloadException> error;
        // The latest progress report, not a sum; it stays 0 when a body is refused before any
        // report.
        std::int64_t received = 0;
    };
    // Turns the callback interface into a blocking call: the engine is stepped until the
    // completion callback sets done. The callbacks write to locals by reference, so the wait has
    // to come before the return.
    Attempt Fetch(GamePreUpdate::PreDownloadManager& manager, const std::string& name, const ExpectedBody& expected)
    {
        Attempt attempt;
        bool done = false;
        manager.AddDownFile(
            name, "", savePath().string(), expected,
            [&](const std::string&, const std::shared_ptr<GamePreUpdate::DownloadException>& e) {
                attempt.error = e;
                done = true;
            },
            [&](std::int64_t soFar, std::int64_t, std::int64_t, std::int32_t) { attempt.received = soFar; });
        EXPECT_TRUE(TestSupport::StepUntil(engine, [&] { return done; })) << name;
        return attempt;
    }

    fs::path savePath() const { return dir.path() / "data" / "file.bin"; }
    void WriteEarlierCopy() { WriteFile(savePath(), kEarlierCopy); }

    const std::string good = PatternBytes(200000, 'g');
    // Must stay below good: members are initialised in the order of their declaration, and both
    // the size and the checksum are computed from it.
    const ExpectedBody expectGood{static_cast<std::int64_t>(good.size()), Crc32Of(good)};
};

TEST_F(CheckedBodyTest, ABodyThatIsNotTheListedFileLeavesTheEarlierCopyWhole)
{
    std::atomic<std::int64_t> endlessSent{0};
    // Announces 10^15 bytes and sends for as long as the client reads.
    Serve("/endless.bin", [&endlessSent](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(1'000'000'000'000'000ull, "application/octet-stream",
            [&endlessSent](std::size_t, std::size_t length, httplib::DataSink& sink) {
                // The length passed in is what remains of the announced body, close to 10^15 at
                // first, so the chunk is capped at 65536 bytes instead of being allocated whole.
                const std::string chunk(std::min<std::size_t>(length, 65536), 'x');
                endlessSent += static_cast<std::int64_t>(chunk.size());
                return sink.write(chunk.data(), chunk.size());
            });
    });
    std::string flipped = good;
    // Changes one bit at byte 100000. The length stays 200000, so the announced size passes and
    // the mismatch appears only once the whole body has arrived.
    flipped[good.size() / 2] ^= 0x20;
    ServeBytes("/flipped.bin", flipped);
    // A part that was not asked for, of a file of another length.
    Serve("/part.bin", [this](const httplib::Request& request, httplib::Response& response) {
        const_cast<httplib::Request&>(request).ranges.clear();
        response.status = 206;
        // Gives "bytes 0-199999/200100". The body is the right 200000 bytes, so the refusal has to
        // come from the total after the slash and not from the length of the part.
        response.set_header(
            "Content-Range", "bytes 0-" + std::to_string(good.size() - 1) + "/" + std::to_string(good.size() + 100));
        response.set_content(good, "application/octet-stream");
    });
    // The right bytes, compressed: a client that does not decode sees another file.
    const std::string encoded = TestSupport::GzipOf(good);
    Serve("/encoded.bin", [encoded](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Encoding", "gzip");
        response.set_content(encoded, "application/octet-stream");
    });
    ServeBytes("/good.bin", good);

    struct Case {
        const char* name;
        const char* errorLine; // part of the error line logged, or null when it succeeds
    };
    // The encoded row names only the expected size, because the compressed length depends on zlib.
    // The good file comes last and shows that the refusals before it did not spoil the shared
    // manager.
    const Case cases[] = {
        {"endless.bin", "the server announced a file of 1000000000000000 bytes; expected 200000"},
        {"flipped.bin", "the body's CRC-32 is"},
        {"part.bin", "the server announced a file of 200100 bytes; expected 200000"},
        {"encoded.bin", "expected 200000"},
        {"good.bin", nullptr},
    };
    auto& manager = MakeManager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteEarlierCopy();
        // The log keeps the lines of earlier cases, so the count before the download is needed to
        // prove that this one added its own.
        const std::size_t errorsBefore = log.Messages(LogLevel::Error).size();
        const Attempt attempt = Fetch(manager, c.name, expectGood);
        // Matters most for the endless body, where a client that trusted the announcement would
        // read on past 200000.
        EXPECT_LE(attempt.received, expectGood.size) << "not a byte beyond the listed size is taken";
        EXPECT_TRUE(LeftoversIn(savePath().parent_path()).empty()) << "nothing stays beside the file";
        if (!c.errorLine) {
            EXPECT_EQ(attempt.error, nullptr);
            EXPECT_EQ(ReadFile(savePath()), good);
            continue;
        }
        ASSERT_NE(attempt.error, nullptr);
        EXPECT_TRUE(attempt.error->canReload) << "another server or a later try may send the right file";
        EXPECT_EQ(ReadFile(savePath()), kEarlierCopy) << "the earlier copy stays, byte for byte";
        const auto errors = log.Messages(LogLevel::Error);
        ASSERT_GT(errors.size(), errorsBefore);
        // The last error line has to carry both the save path and the reason, so the two checks
        // look at the same line.
        EXPECT_NE(errors.back().find("下载网络出错  " + savePath().string()), std::string::npos) << errors.back();
        EXPECT_NE(errors.back().find(c.errorLine), std::string::npos) << errors.back();
    }
    EXPECT_TRUE(fs::is_empty(cache.path() / ".partial-downloads")) << "no refused body is kept for a resume";
}

TEST_F(CheckedBodyTest, AResumedBodyWhoseWholeDoesNotMatchIsDiscardedWithWhatWasKept)
{
    std::string wrong = good;
    // Byte 10 lies in the first 50000, which are kept. The 150000 bytes fetched later are right,
    // so checking the resumed part alone would miss the error; the checksum must cover the joined
    // whole.
    wrong[10] ^= 0x01; // in the part that is kept
    auto& manager = MakeManager();
    WriteEarlierCopy();
    // The whole is cut after 50000 bytes, with an entity tag so that the part is kept; the rest
    // is sent when asked for.
    Serve("/r.bin", [&](const httplib::Request& request, httplib::Response& response) {
        // Only the parsed ranges are cleared, which stops httplib from cutting the body itself.
        // The Range header can still be read below.
        const_cast<httplib::Request&>(request).ranges.clear();
        response.set_header("ETag", "\"v1\"");
        const std::string range = request.get_header_value("Range");
        std::size_t first = 0;
        // Matches a resume at exactly the kept length; any other request gets the body from the
        // start.
        if (range == "bytes=50000-") {
            first = 50000;
            response.status = 206;
            response.set_header(
                "Content-Range", "bytes 50000-" + std::to_string(good.size() - 1) + "/" + std::to_string(good.size()));
        }
        // The provider runs after this handler has returned, so it shares ownership of the body
        // instead of referring to a local.
        auto body = std::make_shared<const std::string>(wrong.substr(first));
        const bool cut = first == 0;
        response.set_content_provider(body->size(), "application/octet-stream",
            [body, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (cut && offset >= 50000)
                    return false;
                // On the cut transfer the first call, at offset 0, sends 50000 of the 200000
                // announced bytes; the next, at offset 50000, returns false and the connection
                // ends short. A resume sends its 150000 bytes from offset 0 of the shortened body.
                sink.write(body->data() + offset, std::min(length, (cut ? 50000 : body->size()) - offset));
                return true;
            });
    });
    const Attempt first = Fetch(manager, "r.bin", expectGood);
    ASSERT_NE(first.error, nullptr) << "the body was cut";
    EXPECT_FALSE(fs::is_empty(cache.path() / ".partial-downloads")) << "the cut body is kept for a resume";
    const Attempt second = Fetch(manager, "r.bin", expectGood);
    ASSERT_NE(second.error, nullptr) << "the resumed whole has another CRC-32";
    EXPECT_EQ(ReadFile(savePath()), kEarlierCopy);
    // A wrong part left here would make each later resume fail in the same way, so it has to go
    // together with the refused whole.
    EXPECT_TRUE(fs::is_empty(cache.path() / ".partial-downloads")) << "the kept part is not resumed from again";
}

TEST_F(CheckedBodyTest, AFileOrALinkWhereTheResumeFolderShouldBeIsReplacedByAFolder)
{
    ServeBytes("/good.bin", good);
    TestSupport::TempDir outside;
    WriteFile(outside.path() / "kept.txt", "outside");
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
    };
    const Case cases[] = {
        {"a file", [](const fs::path& folder) { WriteFile(folder, "not a folder"); }},
        {"a link to an outside folder",
            [&](const fs::path& folder) { fs::create_directory_symlink(outside.path(), folder); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The third character of the name tells the cases apart, 'f' or 'l', giving kept-file and
        // kept-link. Separate folders keep the first case's result out of the second.
        const fs::path folder = dir.path() / (std::string("kept-") + (c.name[2] == 'f' ? "file" : "link"));
        c.plant(folder);
        GamePreUpdate::DownloadSettings settings;
        settings.resumeFolder = folder.string();
        auto& manager = MakeManager(settings);
        WriteEarlierCopy();
        const Attempt attempt = Fetch(manager, "good.bin", expectGood);
        EXPECT_EQ(attempt.error, nullptr);
        EXPECT_EQ(ReadFile(savePath()), good);
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder))) << "a real folder now";
        EXPECT_TRUE(log.Contains(
            LogLevel::Error, "the folder for downloads in progress " + folder.string() + " was a file or a link"));
    }
    EXPECT_EQ(ReadFile(outside.path() / "kept.txt"), "outside");
    // The one entry is kept.txt; a body or record written through the link would raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1)
        << "nothing written outside";
}

TEST_F(CheckedBodyTest, ARecordWithANumberOutOfRangeIsDiscardedAndTheFileFetchedWhole)
{
    // A first transfer cut part way leaves a body and its record; the record is then damaged.
    std::atomic<bool> cutNext{true};
    // Counts requests that carry a Range header, which shows whether a manager tried to resume.
    // The handler itself ignores the range and starts from byte 0.
    std::atomic<int> rangesAsked{0};
    Serve("/r.bin", [&](const httplib::Request& request, httplib::Response& response) {
        const_cast<httplib::Request&>(request).ranges.clear();
        if (request.has_header("Range"))
            ++rangesAsked;
        response.set_header("ETag", "\"v1\"");
        // Reads and clears the flag in one step, so one request is cut per arming and the
        // following ones are served whole.
        const bool cut = cutNext.exchange(false);
        response.set_content_provider(good.size(), "application/octet-stream",
            [this, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (cut && offset >= 60000)
                    return false;
                sink.write(good.data() + offset, std::min(length, (cut ? 60000 : good.size()) - offset));
                return true;
            });
    });
    auto& manager = MakeManager();
    ASSERT_NE(Fetch(manager, "r.bin", expectGood).error, nullptr);
    const fs::path folder = cache.path() / ".partial-downloads";
    fs::path record;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".json")
            record = entry.path();
    // Guards the loop below, which reads and rewrites this path.
    ASSERT_FALSE(record.empty()) << "the cut body was kept with a record";

    const auto warnings = [&] {
        int count = 0;
        for (const auto& line : log.Messages(LogLevel::Warning))
            count += line.find("holds a number out of range; discarded") != std::string::npos ? 1 : 0;
        return count;
    };
    // A CRC-32 lies between 0 and 4294967295. The values are one far beyond 64 bits, one below
    // zero, 2^32 as the first too large, and one that is no integer.
    const char* damaged[] = {"3333333333333333333333331", "-1", "4294967296", "1.5"};
    for (const char* number : damaged) {
        const int warningsBefore = warnings();
        SCOPED_TRACE(number);
        // The path was found once, so each pass relies on the cut download of the pass before
        // having stored its record under the same name.
        std::string text = ReadFile(record);
        const auto at = text.find("\"crc32\":");
        ASSERT_NE(at, std::string::npos) << text;
        // The old value ends at a comma or, if it is the last member, at the closing brace. Key
        // and value are replaced together, so the rest of the record stays valid JSON.
        const auto end = text.find_first_of(",}", at);
        text.replace(at, end - at, std::string("\"crc32\":") + number);
        // Another manager, as a later launch: the store reads its folder afresh.
        WriteFile(record, text);
        auto& later = MakeManager();
        rangesAsked = 0;
        // Armed again for each pass: a complete download would leave no record to damage next.
        cutNext = true;
        ASSERT_NE(Fetch(later, "r.bin", expectGood).error, nullptr)
            << "cut again, so a record is there for the next case";
        EXPECT_EQ(rangesAsked.load(), 0) << "the damaged record is not resumed from";
        // Warnings add up over the passes, so the difference is compared: one discarded record,
        // one warning.
        EXPECT_EQ(warnings(), warningsBefore + 1);
    }
    cutNext = false;
    auto& last = MakeManager();
    // The record left by the last pass is undamaged, so a resume may be asked for here. The
    // handler answers with the full 200000 bytes either way, and the file must still come out
    // right.
    const Attempt whole = Fetch(last, "r.bin", expectGood);
    EXPECT_EQ(whole.error, nullptr);
    EXPECT_EQ(ReadFile(savePath()), good);
}

} // namespace
