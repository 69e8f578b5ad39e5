#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

struct zip;
struct zip_file;

namespace Tessera::GameAssets {

// A failure of the zip reader: an archive that cannot be opened, an entry that cannot be read.
class ZipArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the extraction needs to know of one entry, in the archive's directory order.
struct ZipEntryInfo {
    std::uint64_t index = 0;
    std::string name; // "/" separators, as stored
    bool isDirectory = false;
    bool isFile = false;
    std::int64_t size = 0;           // uncompressed size as declared by the archive
    std::int64_t compressedSize = 0; // as declared by the archive
    bool methodSupported = false;    // the reader can decompress this entry's method
};

// An entry's uncompressed bytes, delivered in pieces of the caller's buffer size.
class ZipEntryStream {
public:
    ZipEntryStream(zip_file* file, std::string name);
    ~ZipEntryStream();
    ZipEntryStream(const ZipEntryStream&) = delete;
    ZipEntryStream& operator=(const ZipEntryStream&) = delete;

    // Fills up to buffer.size() bytes; 0 at the end. Throws ZipArchiveError on a read,
    // decompression, checksum or password failure.
    std::size_t Read(std::span<std::byte> buffer);

private:
    zip_file* m_file;
    std::string m_name;
};

// A zip archive opened read-only with libzip, from a file or from bytes in memory.
class ZipArchive {
public:
    // Throw ZipArchiveError when the data is missing, not a zip archive, or its directory is
    // damaged or cut short.
    static ZipArchive OpenFile(const std::string& path);
    // `bytes` must outlive the archive.
    static ZipArchive OpenMemory(std::span<const std::uint8_t> bytes);

    ~ZipArchive();
    ZipArchive(ZipArchive&& other) noexcept;
    ZipArchive& operator=(ZipArchive&&) = delete;
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Used for every encrypted entry opened afterwards.
    void SetPassword(const std::string& password);
    std::uint64_t EntryCount() const;
    ZipEntryInfo Entry(std::uint64_t index) const;
    // The entry's uncompressed bytes; throws ZipArchiveError (wrong or missing password,
    // unsupported encryption, damaged data).
    ZipEntryStream OpenEntry(const ZipEntryInfo& entry) const;

private:
    explicit ZipArchive(zip* archive) : m_archive(archive) {}
    std::string LastError() const;

    zip* m_archive;
};

} // namespace Tessera::GameAssets
