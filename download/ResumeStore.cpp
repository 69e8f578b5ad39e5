#include "download/ResumeStore.h"

#include "download/TransferErrors.h"

#include "common/ReplaceFile.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace GamePreUpdate {
namespace {

// A record is a few hundred bytes; anything far larger is not one of ours.
constexpr std::uintmax_t kMaxRecordSize = 64 * 1024;
// A record is named by its key and this.
constexpr std::string_view kRecordEnd = ".json";

std::string Reason() { return std::strerror(errno); }

// A name of 16 hex digits for a save path (64-bit FNV-1a). Two paths that share one are told
// apart by the record, which holds the save path.
std::string KeyOf(const std::string& savePath)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : savePath) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key(16, '0');
    for (int digit = 15; digit >= 0; --digit, hash >>= 4)
        key[static_cast<std::size_t>(digit)] = kHex[hash & 0xF];
    return key;
}

void RemoveQuietly(const std::filesystem::path& path)
{
    std::error_code ignored; // a leftover is removed by the next transfer of the path
    std::filesystem::remove(path, ignored);
}

std::optional<nlohmann::json> ReadRecord(const std::filesystem::path& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > kMaxRecordSize)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto record = nlohmann::json::parse(text, nullptr, false);
    if (record.is_discarded() || !record.is_object())
        return std::nullopt;
    return record;
}

void MoveOrCopy(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (!error)
        return;
    if (error != std::errc::cross_device_link)
        throw FileIoError("cannot replace " + to.string() + ": " + error.message());
    // The cache and the save path on different devices: the body is copied beside the save path.
    try {
        Tessera::Common::ReplacementFile copy(to);
        std::ifstream in(from, std::ios::binary);
        std::vector<char> buffer(1024 * 1024);
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            if (in.gcount() > 0)
                copy.Write(buffer.data(), static_cast<std::size_t>(in.gcount()));
        }
        if (in.bad())
            throw FileIoError("cannot read " + from.string());
        copy.Commit(Tessera::Common::Durability::None);
    } catch (const std::system_error& e) {
        throw FileIoError(e.what());
    }
    RemoveQuietly(from);
}

} // namespace

class ResumeStore::KeptBodyFile final : public ResumableBody {
public:
    KeptBodyFile(std::filesystem::path bodyPath, std::filesystem::path recordPath, std::string url, std::string savePath,
                 std::int64_t total, std::int64_t kept)
        : ResumableBody(std::move(savePath), total, kept)
        , m_bodyPath(std::move(bodyPath))
        , m_recordPath(std::move(recordPath))
        , m_url(std::move(url))
        , m_total(total)
        , m_append(kept > 0)
    {
    }

    ~KeptBodyFile() override
    {
        WaitForWriteBehind();
        if (committed())
            return;
        bool kept = false;
        if (m_keep) {
            try {
                Flush();
                CloseOrThrow();
                const nlohmann::json record = {{"url", m_url},      {"savePath", savePath()}, {"validator", m_validator},
                                               {"total", m_total},  {"length", size()},       {"crc32", m_crc32}};
                const std::string text = record.dump();
                Tessera::Common::WriteFileReplacing(
                    m_recordPath, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                    Tessera::Common::Durability::None);
                kept = true;
            } catch (const std::exception&) {
                kept = false; // a body that cannot be kept whole is not kept at all
            }
        }
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        // A body that never reached a file left nothing in the store: Open removed what was kept.
        if (!kept && (m_opened || m_append)) {
            RemoveQuietly(m_recordPath);
            RemoveQuietly(m_bodyPath);
        }
    }

    void Keep(std::string validator, std::uint32_t crc32) override
    {
        m_keep = !validator.empty() && size() > 0 && size() < m_total;
        m_validator = std::move(validator);
        m_crc32 = crc32;
    }

private:
    // Opened with its first bytes, so that a small body costs the network thread no file work.
    void EnsureOpen()
    {
        if (m_descriptor >= 0)
            return;
        // A new body is created exclusively: whatever held the name before is gone first.
        const int flags = m_append ? O_WRONLY | O_APPEND : O_WRONLY | O_CREAT | O_EXCL;
        m_descriptor = ::open(m_bodyPath.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_descriptor < 0 && errno == EEXIST && !m_append) {
            // A body left without its record (the process ended while writing it): not resumable.
            RemoveQuietly(m_bodyPath);
            m_descriptor = ::open(m_bodyPath.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
        }
        if (m_descriptor < 0)
            throw FileIoError("cannot open " + m_bodyPath.string() + ": " + Reason());
        m_opened = true;
    }

    void WriteOut(const char* data, std::size_t count) override
    {
        EnsureOpen();
        while (count > 0) {
            const ssize_t written = ::write(m_descriptor, data, count);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                throw FileIoError("cannot write " + m_bodyPath.string() + ": " + Reason());
            }
            data += written;
            count -= static_cast<std::size_t>(written);
        }
    }

    void MoveOverSavePath() override
    {
        CloseOrThrow(); // no record is beside it: Open removed the one kept before
        MoveOrCopy(m_bodyPath, savePath());
    }

    void CloseOrThrow()
    {
        if (m_descriptor < 0)
            return; // nothing written by this transfer
        const int descriptor = m_descriptor;
        m_descriptor = -1;
        if (::close(descriptor) != 0)
            throw FileIoError("cannot write " + m_bodyPath.string() + ": " + Reason());
    }

    const std::filesystem::path m_bodyPath;
    const std::filesystem::path m_recordPath;
    const std::string m_url;
    const std::int64_t m_total;
    const bool m_append; // continues the kept bytes
    int m_descriptor = -1;
    bool m_opened = false; // the body file was created or appended to
    bool m_keep = false;
    std::string m_validator;
    std::uint32_t m_crc32 = 0;
};

ResumeStore::ResumeStore(std::filesystem::path folder)
    : m_folder(std::move(folder))
{
}

std::filesystem::path ResumeStore::BodyPath(const std::string& savePath) const { return m_folder / (KeyOf(savePath) + ".body"); }

std::filesystem::path ResumeStore::RecordPath(const std::string& savePath) const
{
    return m_folder / (KeyOf(savePath) + std::string(kRecordEnd));
}

void ResumeStore::CreateFolder()
{
    if (m_folderReady)
        return;
    std::error_code error;
    std::filesystem::create_directories(m_folder.parent_path(), error);
    if (::mkdir(m_folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw FileIoError("cannot create " + m_folder.string() + ": " + Reason());
    // Only a real folder: a link or a file in its place is not written through.
    struct stat status{};
    if (::lstat(m_folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        throw FileIoError("cannot use " + m_folder.string() + " for downloads in progress: not a folder");
    m_folderReady = true;
}

bool ResumeStore::MayHaveRecord(const std::string& key)
{
    if (!m_mayHaveRecord) {
        m_mayHaveRecord.emplace();
        std::error_code error;
        for (std::filesystem::directory_iterator entry(m_folder, error), end; !error && entry != end;
             entry.increment(error)) {
            const std::string name = entry->path().filename().string();
            if (name.ends_with(kRecordEnd))
                m_mayHaveRecord->insert(name.substr(0, name.size() - kRecordEnd.size()));
        }
    }
    return m_mayHaveRecord->contains(key);
}

std::optional<ResumePoint> ResumeStore::Find(const std::string& url, const std::string& savePath)
{
    if (!MayHaveRecord(KeyOf(savePath)))
        return std::nullopt;
    const auto recordPath = RecordPath(savePath);
    const auto record = ReadRecord(recordPath);
    if (!record)
        return std::nullopt;
    ResumePoint point;
    bool holds = false;
    try {
        point.validator = record->at("validator").get<std::string>();
        point.total = record->at("total").get<std::int64_t>();
        point.length = record->at("length").get<std::int64_t>();
        point.crc32 = record->at("crc32").get<std::uint32_t>();
        struct stat status{};
        holds = record->at("url").get<std::string>() == url && record->at("savePath").get<std::string>() == savePath &&
                !point.validator.empty() && point.length > 0 && point.length < point.total &&
                ::lstat(BodyPath(savePath).c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                status.st_size == point.length;
    } catch (const nlohmann::json::exception&) {
        holds = false;
    }
    if (!holds) {
        Discard(savePath);
        return std::nullopt;
    }
    return point;
}

std::unique_ptr<ResumableBody> ResumeStore::Open(const std::string& url, const std::string& savePath,
                                                 const std::optional<ResumePoint>& kept, bool resume, std::int64_t total)
{
    CreateFolder();
    if (m_mayHaveRecord)
        m_mayHaveRecord->insert(KeyOf(savePath)); // the body may keep itself with a record
    // From here the kept bytes belong to this transfer: its end decides whether they stay.
    if (kept)
        RemoveQuietly(RecordPath(savePath));
    const std::int64_t keptBytes = kept && resume ? kept->length : 0;
    if (keptBytes == 0 && kept)
        RemoveQuietly(BodyPath(savePath));
    return std::make_unique<KeptBodyFile>(BodyPath(savePath), RecordPath(savePath), url, savePath, total, keptBytes);
}

void ResumeStore::Discard(const std::string& savePath)
{
    RemoveQuietly(RecordPath(savePath));
    RemoveQuietly(BodyPath(savePath));
}

} // namespace GamePreUpdate
