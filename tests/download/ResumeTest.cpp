/*
 * Downloads through a manager from a test server that can break off an answer part way, then
 * checks what the next attempt asks for and what ends up at the save path. The test sets what is
 * served and reads back the range headers through state it shares with the request handler. The
 * resume tests follow one path: serve a body with a cut, fetch to leave a kept part, set what is
 * served again, and fetch once more. The last test instead runs whole downloads with and without a
 * resume folder, to see that temporaries do not overwrite real files.
 */
#include "DownloadFixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>

using GamePreUpdate::BodyDigest;
using GamePreUpdate::DownloadException;
using GamePreUpdate::DownloadSettings;
using TestSupport::ReadFile;
using TestSupport::WriteFile;
using namespace DownloadTest;

namespace {

// What the resumable route serves now; changed by the test between attempts.
struct Served {
    std::string body;
    std::string etag;
    std::string lastModified;
    bool honoursRanges = true;
    std::size_t cutAt = 0; // > 0: the next whole answer stops after this many bytes
};

// The validator headers of one request.
struct Asked {
    std::string range;
    std::string ifRange;
};

class ResumeTest : public DownloadFixture {
protected:
    ResumeTest()
    {
        // Kept parts go to a folder away from the save paths, so a test can check separately that
        // it is empty and that nothing was left beside the file.
        settings.resumeFolder = (dir / "cache" / ".partial-downloads").string();
        Serve("/r.bin",
            [this](const httplib::Request& request, httplib::Response& response) { Answer(request, response); });
    }

    void SetServed(Served served)
    {
        std::lock_guard lock(m_lock);
        m_served = std::move(served);
    }
    // Returns a copy made under the lock, so the caller can compare it with a later one while new
    // requests are added.
    std::vector<Asked> AskedSoFar()
    {
        std::lock_guard lock(m_lock);
        return m_asked;
    }

    // One attempt at r.bin into `savePath`: its outcome, its digest, and the bytes-before of
    // its first progress report and the bytes-so-far of its last.
    struct Attempt {
        std::shared_ptr<DownloadException> error;
        BodyDigest digest;
        std::int64_t firstBefore = -1;
        std::int64_t lastSoFar = -1;
    };
    // Steps the engine until the completion callback has run, so one call is one whole attempt.
    // The callbacks write to locals by reference, so the download has to be finished before this
    // returns.
    Attempt Fetch(GamePreUpdate::PreDownloadManager& manager, const std::string& savePath)
    {
        Attempt attempt;
        bool done = false;
        manager.AddDownFile(
            "r.bin", "", savePath,
            [&](const std::string&, const std::shared_ptr<DownloadException>& e, const BodyDigest& digest) {
                attempt.error = e;
                attempt.digest = digest;
                done = true;
            },
            [&](std::int64_t soFar, std::int64_t before, std::int64_t, std::int32_t) {
                // -1 means that no report has come yet. Only the first report sets the value,
                // which is 0 for a fresh start and the kept length for a resumed one.
                if (attempt.firstBefore < 0)
                    attempt.firstBefore = before;
                attempt.lastSoFar = soFar;
            });
        EXPECT_TRUE(TestSupport::StepUntil(engine, [&] { return done; }));
        return attempt;
    }

    DownloadSettings settings;

private:
    // Notes the range headers, takes a copy of what to serve, and answers with the rest of the
    // body (206), a refusal (416) or the whole body.
    void Answer(const httplib::Request& request, httplib::Response& response)
    {
        std::unique_lock lock(m_lock);
        m_asked.push_back({request.get_header_value("Range"), request.get_header_value("If-Range")});
        const Served served = m_served;
        // Only the shared value is cleared; the copy taken above keeps the cut for this answer.
        // The cut thus hits one request, and the next runs to the end unless the test sets it
        // again.
        m_served.cutAt = 0;
        lock.unlock();
        // The test answers ranges itself (or ignores them), not the server library.
        const_cast<httplib::Request&>(request).ranges.clear();
        if (!served.etag.empty())
            response.set_header("ETag", served.etag);
        if (!served.lastModified.empty())
            response.set_header("Last-Modified", served.lastModified);

        // If-Range carries a single validator, so the entity tag comes first and the date counts
        // only when there is no tag.
        const std::string validator = served.etag.empty() ? served.lastModified : served.etag;
        const std::string range = m_asked.back().range;
        std::size_t first = 0;
        // A range is served only in the open form "bytes=N-" and only if If-Range equals the
        // current validator. Otherwise first stays 0 and the whole body goes out: asked with "v1"
        // while "v2" is served, the client gets everything.
        if (served.honoursRanges && range.starts_with("bytes=") && range.ends_with("-") &&
            m_asked.back().ifRange == validator) {
            // Skips the six characters of "bytes="; the conversion stops at the hyphen, so
            // "bytes=30000-" gives 30000.
            first = std::stoul(range.substr(6));
            if (first >= served.body.size()) {
                response.status = 416;
                return;
            }
            response.status = 206;
            // The last position is inclusive: 100000 bytes resumed at 30000 give "bytes
            // 30000-99999/100000".
            response.set_header("Content-Range",
                "bytes " + std::to_string(first) + "-" + std::to_string(served.body.size() - 1) + "/" +
                    std::to_string(served.body.size()));
        }
        // The provider below is called after this function has returned, so the bytes live in a
        // shared pointer that the lambda holds by value.
        auto rest = std::make_shared<const std::string>(served.body.substr(first));
        const std::size_t cutAt = served.cutAt;
        // The full size is announced even when the answer will be cut, so the client sees a body
        // that broke off and not a shorter one that is complete.
        response.set_content_provider(rest->size(), "application/octet-stream",
            [rest, cutAt](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (cutAt > 0 && offset >= cutAt)
                    return false; // drops the connection
                // Stops the chunk at the cut. With a cut at 30000, a request for bytes 0 to 65536
                // sends 30000, and the next call, at offset 30000, drops the connection.
                const std::size_t end = cutAt > 0 ? std::min(offset + length, cutAt) : offset + length;
                sink.write(rest->data() + offset, end - offset);
                return true;
            });
    }

    std::mutex m_lock;
    Served m_served; // guarded by m_lock
    std::vector<Asked> m_asked; // guarded by m_lock
};

// The digest a download must report for the whole body. For a resumed one it matches only if the
// checksum was carried on from the kept bytes and the length counts them too.
BodyDigest DigestOf(const std::string& bytes)
{
    return {static_cast<std::uint32_t>(::crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size())),
        static_cast<std::int64_t>(bytes.size())};
}

TEST_F(ResumeTest, ACutBodyIsResumedWhenItsValidatorHoldsAndStartedOverOtherwise)
{
    const std::string original = PatternBytes(100000, 'a');
    // Differs from the original in length as well as content, so old bytes left at the front or at
    // the end would show in the comparison.
    const std::string changed = PatternBytes(90000, 'm');
    const char* date = "Wed, 21 Oct 2026 07:28:00 GMT";
    struct Case {
        const char* name;
        Served first; // cut at 30000
        Served second;
        std::optional<Asked> resumed; // the range asked for on the second attempt, if any
        // Kept apart from the range asked for, because a range can be asked for and not granted,
        // as when the validator changed or ranges are ignored.
        bool partSent; // the second answer is a 206
    };
    // If-Range needs a strong validator. A tag that starts with W/ and has no date beside it
    // therefore counts like no validator at all, and the second attempt asks for the whole file.
    const Case cases[] = {
        {"by entity tag", {original, "\"v1\"", date}, {original, "\"v1\"", date}, Asked{"bytes=30000-", "\"v1\""},
            true},
        {"by date", {original, "", date}, {original, "", date}, Asked{"bytes=30000-", date}, true},
        {"validator changed", {original, "\"v1\""}, {changed, "\"v2\""}, Asked{"bytes=30000-", "\"v1\""}, false},
        {"ranges ignored", {original, "\"v1\""}, {original, "\"v1\"", "", false}, Asked{"bytes=30000-", "\"v1\""},
            false},
        {"no validator", {original}, {original}, std::nullopt, false},
        {"weak entity tag only", {original, "W/\"v1\""}, {original, "W/\"v1\""}, std::nullopt, false},
    };
    auto& manager = MakeManager(settings);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each row gives each its own save path, so a part kept in one row cannot be
        // found in another.
        const auto folder = dir / c.name;
        std::filesystem::create_directories(folder);
        const auto savePath = (folder / "r.bin").string();
        // Stands for a file already in place; it must survive the cut attempt and be replaced only
        // by the complete body.
        WriteFile(savePath, "earlier copy");
        Served first = c.first;
        first.cutAt = 30000;
        SetServed(first);
        const auto askedBefore = AskedSoFar().size();

        const Attempt cut = Fetch(manager, savePath);
        ASSERT_NE(cut.error, nullptr);
        EXPECT_TRUE(cut.error->canReload);
        EXPECT_EQ(cut.lastSoFar, 30000);
        EXPECT_EQ(ReadFile(savePath), "earlier copy");

        SetServed(c.second);
        const Attempt again = Fetch(manager, savePath);
        ASSERT_EQ(again.error, nullptr);
        const auto asked = AskedSoFar();
        // Exactly two requests, one for each attempt. When the range is not granted, the whole
        // answer to that same request is used, with no third request to start over.
        ASSERT_EQ(asked.size(), askedBefore + 2);
        EXPECT_EQ(asked[askedBefore].range, "");
        EXPECT_EQ(asked.back().range, c.resumed ? c.resumed->range : "");
        EXPECT_EQ(asked.back().ifRange, c.resumed ? c.resumed->ifRange : "");
        EXPECT_TRUE(ReadFile(savePath) == c.second.body) << "the file holds the body served, byte for byte";
        EXPECT_EQ(again.digest, DigestOf(c.second.body));
        EXPECT_EQ(again.firstBefore, c.partSent ? 30000 : 0) << "resumed bytes count as received";
        EXPECT_EQ(again.lastSoFar, static_cast<std::int64_t>(c.second.body.size()));
        EXPECT_TRUE(LeftoversIn(folder).empty());
        EXPECT_TRUE(std::filesystem::is_empty(*settings.resumeFolder)) << "nothing is kept once the file is complete";
    }
}

TEST_F(ResumeTest, AResumedBodyIsHashedWholeAgainstTheSignedSha256)
{
    const std::string body = PatternBytes(100000, 'a');
    auto& manager = MakeManager(settings);
    // Uses the overload that takes an expected body, whose completion callback reports no digest;
    // the outcome is read from the error alone.
    const auto fetch = [&](const std::string& savePath, const GamePreUpdate::ExpectedBody& expected) {
        std::shared_ptr<DownloadException> error;
        bool done = false;
        manager.AddDownFile(
            "r.bin", "", savePath, expected,
            [&](const std::string&, const std::shared_ptr<DownloadException>& e) {
                error = e;
                done = true;
            },
            [](std::int64_t, std::int64_t, std::int64_t, std::int32_t) {});
        EXPECT_TRUE(TestSupport::StepUntil(engine, [&] { return done; }));
        return error;
    };
    for (const bool signedDigest : {true, false}) {
        SCOPED_TRACE(signedDigest ? "the signed digest" : "another digest");
        const auto folder = dir / (signedDigest ? "signed" : "other");
        std::filesystem::create_directories(folder);
        const auto savePath = (folder / "r.bin").string();
        WriteFile(savePath, "earlier copy");
        // The size is right and no CRC is given, so the SHA-256 alone makes the difference between
        // the two rounds.
        GamePreUpdate::ExpectedBody expected{.size = static_cast<std::int64_t>(body.size()),
            .crc32 = std::nullopt,
            .sha256 = Tessera::Common::Sha256Of(std::vector<std::uint8_t>(body.begin(), body.end()))};
        // Flips the lowest bit in the last of the 32 bytes, the smallest difference a comparison
        // can be given.
        if (!signedDigest)
            (*expected.sha256)[31] ^= 1;
        Served first{body, "\"v1\""};
        first.cutAt = 30000;
        SetServed(first);
        ASSERT_NE(fetch(savePath, expected), nullptr);
        SetServed({body, "\"v1\""});
        // The hash has to cover the 30000 kept bytes and the 70000 new ones; hashing just the new
        // part would fail the round with the right digest.
        const auto again = fetch(savePath, expected);
        EXPECT_EQ(AskedSoFar().back().range, "bytes=30000-") << "the kept part was resumed";
        if (signedDigest) {
            EXPECT_EQ(again, nullptr);
            EXPECT_TRUE(ReadFile(savePath) == body);
        } else {
            ASSERT_NE(again, nullptr);
            // The mismatch must be found before the save path is replaced, so the old file is
            // still there.
            EXPECT_EQ(ReadFile(savePath), "earlier copy");
        }
    }
}

TEST_F(ResumeTest, AKeptBodyLongerThanTheFileIsDiscarded)
{
    const std::string original = PatternBytes(100000, 'a');
    auto& manager = MakeManager(settings);
    const auto savePath = (dir / "r.bin").string();
    SetServed({original, "\"same\"", "", true, 60000});
    ASSERT_NE(Fetch(manager, savePath).error, nullptr);

    // The file shrank below the kept bytes while its tag stayed: the range cannot be served.
    const std::string shorter = PatternBytes(40000, 's');
    // The tag is unchanged, so the handler accepts If-Range and reads a start of 60000, which lies
    // past the 40000 bytes now served, and answers 416.
    SetServed({shorter, "\"same\""});
    const Attempt refused = Fetch(manager, savePath);
    ASSERT_NE(refused.error, nullptr);
    EXPECT_TRUE(refused.error->canReload);
    EXPECT_TRUE(log.Contains(EngineHost::LogLevel::Error, "下载网络出错  " + savePath));

    // What is served has not changed since the refusal. The empty range shows that the refused
    // attempt dropped the kept part; had it stayed, each retry would meet the same 416.
    const Attempt whole = Fetch(manager, savePath);
    ASSERT_EQ(whole.error, nullptr);
    EXPECT_EQ(AskedSoFar().back().range, "");
    EXPECT_TRUE(ReadFile(savePath) == shorter);
}

TEST_F(ResumeTest, BodiesInProgressNeverTouchNeighboursOfTheSavePath)
{
    // A real file named like a temporary of another: both downloads keep both files.
    for (const bool resumable : {true, false}) {
        SCOPED_TRACE(resumable ? "resumable" : "written beside");
        DownloadSettings chosen = settings;
        if (!resumable)
            chosen.resumeFolder = "";
        completions.clear();
        const auto folder = dir / (resumable ? "with" : "without");
        std::filesystem::create_directories(folder);
        ServeBytes("/a.partial", "the real a.partial");
        ServeBytes("/a", "the real a");
        auto& manager = MakeManager(chosen);
        manager.AddDownFile("a.partial", "", (folder / "a.partial").string(), Record(), nullptr);
        ASSERT_TRUE(StepUntilCompletions(1));
        // By now a.partial is complete on disk, so a temporary named by adding .partial to this
        // save path would overwrite it.
        manager.AddDownFile("a", "", (folder / "a").string(), Record(), nullptr);
        // Completions add up within a round and are cleared at its start, so the second download
        // is waited for as a count of two.
        ASSERT_TRUE(StepUntilCompletions(2));
        EXPECT_EQ(completions[0].error, nullptr);
        EXPECT_EQ(completions[1].error, nullptr);
        EXPECT_EQ(ReadFile(folder / "a.partial"), "the real a.partial");
        EXPECT_EQ(ReadFile(folder / "a"), "the real a");
        EXPECT_TRUE(LeftoversIn(folder).empty());
        // The next round makes another manager with different settings, so this one is destroyed
        // and the engine stepped one frame before that.
        manager.sceneObject().Destroy();
        engine.Step(0.016f);
    }
}

} // namespace
