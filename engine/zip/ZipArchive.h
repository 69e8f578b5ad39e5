#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

struct zip;
struct zip_file;
struct zip_stat;

namespace EngineHost {

// A zip archive that cannot be opened or an entry that cannot be read.
class ZipArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How an archive is opened.
struct ZipOpenOptions {
    // Used for every encrypted entry; absent when the archive has none.
    std::optional<std::string> password;
    // Compare every entry's local header with the central directory while opening: archives
    // whose two records disagree are refused at once instead of entry by entry. Costs one small
    // read per entry.
    bool checkConsistency = true;
};

// What the archive's directory says of one entry. Sizes are as declared, not yet proven.
struct ZipEntryInfo {
    std::uint64_t index = 0;
    std::string name; // as stored, "/" separators; folders end with "/"
    bool isDirectory = false; // the name ends with "/"
    bool isFile = false; // not a folder
    std::uint64_t size = 0; // declared uncompressed size (0 when unknown)
    std::uint64_t compressedSize = 0; // declared compressed size (0 when unknown)
    bool methodSupported = false; // this reader can decompress the entry's method
    bool encryptionSupported = false; // not encrypted, or encrypted in a way this reader can decrypt
    bool deflated = false; // compressed with deflate (else stored or another method)
    std::optional<std::uint32_t> crc; // declared CRC-32 of the uncompressed bytes, when known
};

// An entry's uncompressed bytes, delivered in pieces of the caller's buffer size. It yields no
// more than the entry declares and reports an entry that ends early as an error, so a caller
// may trust the declared size once the stream has ended. Lives no longer than its archive.
class ZipEntryStream {
public:
    ZipEntryStream(ZipEntryStream&& other) noexcept;
    ZipEntryStream& operator=(ZipEntryStream&&) = delete;
    ZipEntryStream(const ZipEntryStream&) = delete;
    ZipEntryStream& operator=(const ZipEntryStream&) = delete;
    ~ZipEntryStream();

    // Fills up to buffer.size() bytes; 0 at the end. Throws ZipArchiveError on a read,
    // decompression, checksum or password failure, and when the entry is longer or shorter
    // than declared.
    std::size_t Read(std::span<std::byte> buffer);
    std::uint64_t declaredSize() const { return m_declaredSize; }

private:
    friend class ZipArchive;
    ZipEntryStream(zip_file* file, std::uint64_t declaredSize, std::string where);

    zip_file* m_file;
    std::uint64_t m_declaredSize;
    std::uint64_t m_delivered = 0;
    std::string m_where; // for error texts: "entry <name> of <origin>"
};

// A read-only zip archive opened with libzip from a file or from bytes. Archives come from
// outside (packages, downloads): whole-entry reads are bounded by what the archive can really
// hold, never by a size the archive merely declares. One thread at a time.
class ZipArchive {
public:
    // Largest entry Read inflates into memory unless the caller asks for less.
    static constexpr std::uint64_t kMaximumEntryBytes = 1ull << 30;

    // All throw ZipArchiveError when the data is missing, not a zip archive, or its directory
    // is damaged or cut short.
    static ZipArchive OpenFile(const std::string& path, const ZipOpenOptions& options = {});
    // The archive keeps `bytes`.
    static ZipArchive OpenMemory(std::vector<std::uint8_t> bytes, const ZipOpenOptions& options = {});
    // `bytes` must stay alive and unchanged while the archive is open.
    static ZipArchive OpenMemoryView(std::span<const std::uint8_t> bytes, const ZipOpenOptions& options = {});

    ZipArchive(ZipArchive&& other) noexcept;
    ZipArchive& operator=(ZipArchive&& other) noexcept;
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    ~ZipArchive();

    std::uint64_t EntryCount() const;
    // Throws ZipArchiveError for an index past the end or an entry without a name.
    ZipEntryInfo Entry(std::uint64_t index) const;
    // The index of the entry named exactly `name`.
    std::optional<std::uint64_t> Find(const std::string& name) const;
    // Throws ZipArchiveError when the entry cannot be opened (unsupported method or
    // encryption, missing or wrong password, damaged header).
    ZipEntryStream OpenEntry(std::uint64_t index) const;
    // The entry's bytes, read through its stream. Refuses an entry whose declared size exceeds
    // `maximumBytes` (never more than kMaximumEntryBytes) or what its stored bytes can inflate
    // to; memory then follows the bytes that really arrive beyond a modest first reservation.
    std::vector<std::uint8_t> Read(std::uint64_t index, std::uint64_t maximumBytes = kMaximumEntryBytes) const;
    // The entry's bytes as the archive stores them, decrypted but not inflated, into `bytes`
    // (reused, so a caller reading many entries allocates once). Nothing is checked against the
    // declared size or checksum: the caller inflates and checks. Refuses an entry whose stored
    // size exceeds `maximumBytes` or what the archive holds.
    void ReadStored(std::uint64_t index, std::vector<std::uint8_t>& bytes, std::uint64_t maximumBytes) const;

private:
    ZipArchive(
        zip* archive, std::uint64_t archiveBytes, std::unique_ptr<std::vector<std::uint8_t>> bytes, std::string origin);
    static ZipArchive OpenBuffer(std::span<const std::uint8_t> bytes, std::unique_ptr<std::vector<std::uint8_t>> owned,
        const ZipOpenOptions& options);
    void SetPassword(const std::string& password);
    zip_stat Stat(std::uint64_t index) const;
    std::string Where(const std::string& entryName) const;
    void Close();

    // The buffer a memory archive reads when it owns it; its address stays put while open.
    std::unique_ptr<std::vector<std::uint8_t>> m_bytes;
    zip* m_archive = nullptr;
    std::uint64_t m_archiveBytes = 0;
    std::string m_origin; // for error texts: the path, or "memory"
};

} // namespace EngineHost
