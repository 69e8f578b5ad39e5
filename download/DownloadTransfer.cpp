#include "download/DownloadTransfer.h"

#include "download/TransferErrors.h"

#include "storage/Utility.h"

#include <libdeflate.h>
#include <sys/stat.h>

#include <fstream>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace GamePreUpdate {
namespace {

// What a resume is checked against: a strong entity tag, else the modification date. A weak
// tag may not stand in If-Range.
std::string ValidatorOf(const ResponseHead& head)
{
    if (!head.etag.empty() && !head.etag.starts_with("W/"))
        return head.etag;
    return head.lastModified;
}

// Whether the bytes received before `error` are still good to resume from.
bool KeepsReceivedBytes(const std::exception_ptr& error)
{
    if (!error)
        return true;
    try {
        std::rethrow_exception(error);
    } catch (const BodyReadError&) {
        return true; // the connection broke; what arrived is sound
    } catch (const FileIoError&) {
        return false; // the file could not be written: its content is in doubt
    } catch (const std::system_error&) {
        return false;
    } catch (...) {
        return true;
    }
}

// Whether the server refused the range asked for (the kept body no longer fits the file).
bool RefusesTheRange(const std::exception_ptr& error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const HttpStatusError& e) {
        return e.status == 416;
    } catch (...) {
        return false;
    }
}

std::string Hex(std::uint32_t value)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(8, '0');
    for (int digit = 7; digit >= 0; --digit, value >>= 4)
        text[static_cast<std::size_t>(digit)] = kHex[value & 0xF];
    return text;
}

// Makes the folder of `savePath`, no link followed inside the cache. Thousands of files of an
// update share a few folders, and walking each one's whole path costs the network thread more
// than receiving a small file: the folders this thread has made or found sound are taken on
// one look at the folder itself (still a folder, not a link), for the life of the thread (one
// download worker's).
void MakeSaveFolder(const std::string& savePath)
{
    constexpr std::size_t kMostFolders = 4096;
    thread_local std::unordered_set<std::string> sound;
    const auto slash = savePath.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        GameAsset::Utility::CreateNeedPathDir(savePath);
        return;
    }
    std::string folder = savePath.substr(0, slash);
    struct stat status { };
    if (sound.contains(folder) && ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return;
    GameAsset::Utility::CreateNeedPathDir(savePath);
    if (sound.size() >= kMostFolders)
        sound.clear();
    sound.insert(std::move(folder));
}

} // namespace

DownloadTransfer::DownloadTransfer(std::shared_ptr<DownloadFileInfo> request,
    std::deque<DownloadProgressInfo>& progress, ResumeStore* store, WriteBehind writeBehind)
    : m_request(std::move(request))
    , m_progress(progress)
    , m_store(store)
    , m_writeBehind(std::move(writeBehind))
{
}

DownloadTransfer::~DownloadTransfer()
{
    if (m_file)
        KeepForResume();
}

std::optional<RangeRequest> DownloadTransfer::Range()
{
    if (!m_store)
        return std::nullopt;
    m_kept = m_store->Find(m_request->url, m_request->savePath);
    if (!m_kept)
        return std::nullopt;
    return RangeRequest{m_kept->length, m_kept->validator};
}

void DownloadTransfer::RefuseAnotherLength(std::int64_t announced)
{
    const std::int64_t expected = m_request->expected.size;
    if (expected < 0 || announced < 0 || announced == expected)
        return;
    if (m_store)
        m_store->Discard(m_request->savePath);
    throw BodyMismatchError(
        "the server announced a file of " + std::to_string(announced) + " bytes; expected " + std::to_string(expected));
}

bool DownloadTransfer::OnResponse(const ResponseHead& head)
{
    // Not a byte more than the file has is read: a body of another length is another file.
    RefuseAnotherLength(head.status == 206 ? head.rangeTotal : head.contentLength);
    if (head.status == 206) {
        // Only the rest that was asked for continues the kept body.
        if (!m_kept || head.rangeFirst != m_kept->length || head.rangeTotal <= m_kept->length) {
            if (m_store)
                m_store->Discard(m_request->savePath);
            throw WebError("the server sent a part of the file that was not asked for");
        }
        m_tally.announced = head.rangeTotal;
        m_tally.received = m_kept->length;
        m_tally.crc32 = m_kept->crc32;
        m_validator = m_kept->validator;
        OpenBody(BodyStart::AfterTheKeptPart);
        HashBody(m_kept->length);
        return true;
    }
    m_tally.announced = head.contentLength;
    // A body of unknown or zero length is not read: the transfer fails without an error.
    if (head.contentLength < 1)
        return false;
    // The whole file: the validator changed, or the server does not send parts.
    m_validator = ValidatorOf(head);
    OpenBody(BodyStart::Empty);
    HashBody(0);
    return true;
}

void DownloadTransfer::HashBody(std::int64_t kept)
{
    if (!m_request->expected.sha256)
        return;
    if (kept == 0) {
        m_file->HashFromTheStart();
        return;
    }
    auto hash = std::make_unique<Tessera::Common::Sha256>();
    // A resumed body's first part is read back once, here on the network thread: the hash's
    // state is not kept with the body.
    const auto path = m_store->folder() / m_kept->body;
    std::ifstream body(path, std::ios::binary);
    std::vector<char> buffer(256 * 1024);
    std::int64_t left = kept;
    while (left > 0 && body) {
        body.read(buffer.data(),
            static_cast<std::streamsize>(std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size()))));
        const auto count = body.gcount();
        hash->Update(std::span<const char>(buffer.data(), static_cast<std::size_t>(count)));
        left -= count;
    }
    if (left != 0) {
        m_file.reset();
        m_resumable = nullptr;
        m_store->Discard(m_request->savePath);
        throw FileIoError("the kept part of " + path.string() + " cannot be read back");
    }
    m_file->HashWith(std::move(hash));
}

void DownloadTransfer::OpenBody(BodyStart start)
{
    const bool resume = start == BodyStart::AfterTheKeptPart;
    MakeSaveFolder(m_request->savePath);
    if (m_store) {
        auto body = m_store->Open(m_request->url, m_request->savePath, m_kept, resume, m_tally.announced);
        m_resumable = body.get();
        m_file = std::move(body);
    } else {
        m_file = std::make_unique<ReplacingBodyFile>(m_request->savePath, m_tally.announced);
    }
    if (m_writeBehind)
        m_file->WriteBehindWith(m_writeBehind);
}

bool DownloadTransfer::OnRead(std::span<const char> bytes)
{
    if (Cancelled())
        return false;
    const auto count = static_cast<std::int64_t>(bytes.size());
    // More than announced is not taken: the file ends where the server said it would.
    if (m_tally.received + count > m_tally.announced)
        return false;
    m_tally.received += count;
    // zlib's CRC-32, computed several times faster.
    m_tally.crc32 = ::libdeflate_crc32(m_tally.crc32, bytes.data(), bytes.size());
    if (m_request->downloadProgress)
        m_progress.push_back({m_request, m_tally.announced, count, m_tally.received});
    m_file->Write(bytes);
    return true;
}

void DownloadTransfer::KeepForResume()
{
    if (m_resumable)
        m_resumable->Keep(m_validator, m_tally.crc32);
    m_resumable = nullptr;
    m_file.reset();
}

void DownloadTransfer::Conclude(const std::exception_ptr& error)
{
    if (!m_file) {
        if (m_store && RefusesTheRange(error))
            m_store->Discard(m_request->savePath);
        return;
    }
    if (!error && !Cancelled() && m_tally.Received()) {
        m_resumable = nullptr;
        if (m_request->expected.crc32 && *m_request->expected.crc32 != m_tally.crc32) {
            m_file.reset(); // not kept: those bytes are not the file
            throw BodyMismatchError(
                "the body's CRC-32 is " + Hex(m_tally.crc32) + "; expected " + Hex(*m_request->expected.crc32));
        }
        // A checksum anyone can forge is not enough where the release signed the content.
        if (m_request->expected.sha256 && m_file->Digest() != *m_request->expected.sha256) {
            m_file.reset();
            throw BodyMismatchError("the body's SHA-256 is not the one the release manifest signed");
        }
        std::unique_ptr<BodyFile> file = std::move(m_file);
        m_tally.written = file->Commit(); // a body that fails is gone with this scope
        m_committedFile = std::move(file);
        return;
    }
    if (!KeepsReceivedBytes(error))
        m_resumable = nullptr; // destroyed without Keep: removed
    KeepForResume();
}

bool DownloadTransfer::ConcludesAsFileWork() const { return m_file && m_tally.Received(); }

} // namespace GamePreUpdate
