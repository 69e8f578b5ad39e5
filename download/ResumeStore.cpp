#include "download/ResumeStore.h"

#include "download/TransferErrors.h"

#include "common/ReplaceFile.h"
#include "engine/Log.h"
#include "storage/CacheFolders.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <system_error>
#include <vector>

namespace GamePreUpdate {
namespace {

// A record is a few hundred bytes; anything far larger is not one of ours.
constexpr std::uintmax_t kMaxRecordSize = 64 * 1024;
// A record is named by its key and this; a body by its key, a part of its own and the other.
constexpr std::string_view kRecordEnd = ".json";
constexpr std::string_view kBodyEnd = ".body";
constexpr std::size_t kKeyLength = 16;

std::string Reason() { return std::strerror(errno); }

// A name of 16 hex digits for a save path (64-bit FNV-1a). Two paths that share one are told
// apart by the record, which holds the save path.
std::string HexOf(std::uint64_t bits)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex(kKeyLength, '0');
    for (int digit = static_cast<int>(kKeyLength) - 1; digit >= 0; --digit, bits >>= 4)
        hex[static_cast<std::size_t>(digit)] = kHex[bits & 0xF];
    return hex;
}

std::string KeyOf(const std::string& savePath)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : savePath) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return HexOf(hash);
}

bool IsHex(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A body name the store makes for `key` ("<key>.<part>.body"), or the one it made before bodies
// had parts of their own ("<key>.body"); never a path.
bool IsBodyNameOf(std::string_view name, std::string_view key)
{
    if (!name.starts_with(key) || !name.ends_with(kBodyEnd))
        return false;
    name.remove_prefix(key.size());
    name.remove_suffix(kBodyEnd.size());
    return name.empty() || (name.size() == kKeyLength + 1 && name[0] == '.' && IsHex(name.substr(1)));
}

// The key of a body name, or empty when the name is not a body's.
std::string_view KeyOfBodyName(std::string_view name)
{
    const std::string_view key = name.substr(0, std::min(name.size(), kKeyLength));
    return key.size() == kKeyLength && IsHex(key) && IsBodyNameOf(name, key) ? key : std::string_view();
}

// A number as the store writes it: an integer from 0 to `max`. A record holding anything else
// (a fraction, a number beyond any integer type) was not written by this store.
std::optional<std::int64_t> CountIn(const nlohmann::json& record, const char* name, std::int64_t max)
{
    const nlohmann::json& value = record.at(name);
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(max))
            return static_cast<std::int64_t>(number);
    } else if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= 0 && number <= max)
            return number;
    }
    return std::nullopt;
}

// The name of the body a record names.
std::string BodyNameIn(const nlohmann::json& record, const std::string& key)
{
    const auto body = record.find("body");
    if (body == record.end())
        return key + std::string(kBodyEnd); // a record from before bodies had parts of their own
    return body->is_string() && IsBodyNameOf(body->get_ref<const std::string&>(), key) ? body->get<std::string>()
                                                                                       : std::string();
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
    KeptBodyFile(std::filesystem::path bodyPath, std::filesystem::path recordPath, std::string url,
        std::string savePath, std::int64_t total, std::int64_t kept)
        : ResumableBody(std::move(savePath), total, kept)
        , m_bodyPath(std::move(bodyPath))
        , m_recordPath(std::move(recordPath))
        , m_url(std::move(url))
        , m_total(total)
        , m_append(kept > 0)
        , m_fileBytes(kept)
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
                const nlohmann::json record = {{"url", m_url}, {"savePath", savePath()}, {"validator", m_validator},
                    {"total", m_total}, {"length", size()}, {"crc32", m_crc32},
                    {"body", m_bodyPath.filename().string()}};
                const std::string text = record.dump();
                Tessera::Common::WriteFileReplacing(m_recordPath,
                    {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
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
        // A new body is created exclusively under a name of its own: a file that has the name
        // already is someone else's, and the transfer fails rather than take it.
        const int flags = m_append ? O_WRONLY | O_APPEND : O_WRONLY | O_CREAT | O_EXCL;
        m_descriptor = ::open(m_bodyPath.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_descriptor < 0)
            throw FileIoError("cannot open " + m_bodyPath.string() + ": " + Reason());
        m_opened = true;
    }

    void WriteOut(const char* data, std::size_t size) override
    {
        EnsureOpen();
        std::size_t count = size;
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
        // A large body's write-back starts piece by piece as it lands: the update's one flush at
        // its end would otherwise wait for all of its bytes at once.
        Tessera::Common::StartWriteBack(m_descriptor, m_fileBytes, static_cast<std::int64_t>(size));
        m_fileBytes += static_cast<std::int64_t>(size);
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
    std::int64_t m_fileBytes; // what the body file holds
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

std::filesystem::path ResumeStore::NewBodyPath(const std::string& savePath)
{
    // Random, not counted: a part another process picked is as unlikely as a guess.
    thread_local std::mt19937_64 random{std::random_device{}()};
    return m_folder / (KeyOf(savePath) + "." + HexOf(random()) + std::string(kBodyEnd));
}

std::filesystem::path ResumeStore::RecordPath(const std::string& savePath) const
{
    return m_folder / (KeyOf(savePath) + std::string(kRecordEnd));
}

void ResumeStore::CreateFolder()
{
    if (m_folderReady)
        return;
    try {
        GameAsset::CreateFoldersWithoutLinks(m_folder.parent_path());
    } catch (const std::filesystem::filesystem_error&) {
        // the folder's own creation below says what failed
    }
    if (::mkdir(m_folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw FileIoError("cannot create " + m_folder.string() + ": " + Reason());
    // Only a real folder: a link or a file in its place is not written through but replaced,
    // or every later update would fail here too.
    struct stat status { };
    if (::lstat(m_folder.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
        EngineHost::Log::Error("the folder for downloads in progress " + m_folder.string() +
            " was a file or a link; replaced by an empty folder");
        if (::unlink(m_folder.c_str()) != 0 || ::mkdir(m_folder.c_str(), 0700) != 0)
            throw FileIoError("cannot replace " + m_folder.string() + " by a folder: " + Reason());
    }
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
        RemoveOrphanBodies(*m_mayHaveRecord);
    }
    return m_mayHaveRecord->contains(key);
}

std::optional<ResumePoint> ResumeStore::Find(const std::string& url, const std::string& savePath)
{
    if (!MayHaveRecord(KeyOf(savePath)))
        return std::nullopt;
    const auto recordPath = RecordPath(savePath);
    const auto record = ReadRecord(recordPath);
    if (!record) {
        RemoveQuietly(recordPath); // damaged (or never written): its body goes as an orphan later
        return std::nullopt;
    }
    ResumePoint point;
    bool holds = false;
    try {
        point.validator = record->at("validator").get<std::string>();
        const auto total = CountIn(*record, "total", std::numeric_limits<std::int64_t>::max());
        const auto length = CountIn(*record, "length", std::numeric_limits<std::int64_t>::max());
        const auto crc32 = CountIn(*record, "crc32", std::numeric_limits<std::uint32_t>::max());
        if (!total || !length || !crc32) {
            EngineHost::Log::Warning("the record " + recordPath.string() +
                " of a download in progress holds a number out of range; discarded");
        } else {
            point.total = *total;
            point.length = *length;
            point.crc32 = static_cast<std::uint32_t>(*crc32);
            point.body = BodyNameIn(*record, KeyOf(savePath));
            struct stat status { };
            holds = record->at("url").get<std::string>() == url &&
                record->at("savePath").get<std::string>() == savePath && !point.validator.empty() &&
                !point.body.empty() && point.length > 0 && point.length < point.total &&
                ::lstat((m_folder / point.body).c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                status.st_size == point.length;
        }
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
    // (Once a file: each path is made once and handed over, not copied.)
    std::filesystem::path recordPath = RecordPath(savePath);
    if (kept)
        RemoveQuietly(recordPath);
    const std::int64_t keptBytes = kept && resume ? kept->length : 0;
    if (keptBytes == 0 && kept)
        RemoveQuietly(m_folder / kept->body);
    auto bodyPath = keptBytes > 0 ? m_folder / kept->body : NewBodyPath(savePath);
    return std::make_unique<KeptBodyFile>(std::move(bodyPath), std::move(recordPath), url, savePath, total, keptBytes);
}

void ResumeStore::Discard(const std::string& savePath)
{
    const auto recordPath = RecordPath(savePath);
    if (const auto record = ReadRecord(recordPath)) {
        const std::string body = BodyNameIn(*record, KeyOf(savePath));
        if (!body.empty())
            RemoveQuietly(m_folder / body);
    }
    RemoveQuietly(recordPath);
}

void ResumeStore::RemoveOrphanBodies(const std::unordered_set<std::string>& keysWithRecords)
{
    std::error_code error;
    std::vector<std::filesystem::path> orphans;
    for (std::filesystem::directory_iterator entry(m_folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        const std::string_view key = KeyOfBodyName(name);
        if (!key.empty() && !keysWithRecords.contains(std::string(key)))
            orphans.push_back(entry->path());
    }
    for (const auto& orphan : orphans)
        RemoveQuietly(orphan);
}

} // namespace GamePreUpdate
