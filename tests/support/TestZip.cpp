/*
 * Writes zip archives with libzip for tests, from ordinary entries to unusual ones. WriteZip and
 * WriteZipOfZeros produce files, and ZipBytes returns an archive as bytes by way of a temporary
 * folder. OverlappingZipBytes starts from such bytes and edits the zip records by hand, to get an
 * archive in which several names share one stored entry. libzip reads the entry data only in
 * zip_close, so sources must last until then.
 */
#include "support/TestZip.h"

#include "support/TempDir.h"

#include <zip.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace TestSupport {

void WriteZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries)
{
    int code = 0;
    zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        throw std::runtime_error("cannot create zip " + path.string());
    for (const ZipEntry& entry : entries) {
        // A trailing slash marks a folder; its content and `stored` are ignored.
        if (!entry.name.empty() && entry.name.back() == '/') {
            if (zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8) < 0)
                throw std::runtime_error(std::string("cannot add folder: ") + zip_strerror(archive));
            continue;
        }
        // libzip reads the buffer when the archive is closed; `entries` outlives that.
        zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
        // On success the archive takes over the source; on failure it is still ours to free. With
        // ZIP_FL_OVERWRITE a repeated name replaces the earlier entry instead of failing.
        const zip_int64_t index =
            source ? zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            zip_source_free(source);
            throw std::runtime_error(std::string("cannot add entry: ") + zip_strerror(archive));
        }
        zip_set_file_compression(
            archive, static_cast<zip_uint64_t>(index), entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    if (zip_close(archive) != 0) {
        // The message belongs to the archive, so it is copied before zip_discard. A failed
        // zip_close leaves the archive open, which makes the discard necessary.
        const std::string text = zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error("cannot write zip " + path.string() + ": " + text);
    }
}

void WriteZipOfZeros(const std::filesystem::path& path, const std::string& name, std::uint64_t bytes)
{
    const std::filesystem::path zeros = path.string() + ".zeros";
    // resize_file needs an existing file, which it then extends with zero bytes, so even a huge
    // entry is never held in memory.
    std::ofstream(zeros, std::ios::binary).close();
    std::filesystem::resize_file(zeros, bytes);
    int code = 0;
    zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        throw std::runtime_error("cannot create zip " + path.string());
    zip_source_t* source = zip_source_file(archive, zeros.string().c_str(), 0, -1);
    const zip_int64_t index = source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
        zip_source_free(source);
        zip_discard(archive);
        throw std::runtime_error("cannot add the entry of zeros");
    }
    // Level 1 is the fastest, and zeros shrink well even so.
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
    const bool written = zip_close(archive) == 0;
    if (!written)
        zip_discard(archive);
    // Removed only now, because zip_close was still reading it.
    std::filesystem::remove(zeros);
    if (!written)
        throw std::runtime_error("cannot write zip " + path.string());
}

std::vector<std::uint8_t> ZipBytes(const std::vector<ZipEntry>& entries)
{
    TempDir folder;
    const auto path = folder / "archive.zip";
    WriteZip(path, entries);
    std::ifstream in(path, std::ios::binary);
    // The vector is complete before `in` closes and then `folder` deletes the archive.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

// Zip numbers are little-endian: 50 4b 05 06 reads as 0x06054b50. The top byte is widened before
// its shift, which could otherwise reach the sign bit of int.
std::uint32_t Read32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16 |
        static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}
std::uint16_t Read16(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}
// Stores just the low 16 bits, which lets Put32 pass the whole value first and the upper half
// second.
void Put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
{
    bytes.at(at) = static_cast<std::uint8_t>(value);
    bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}
void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
{
    Put16(bytes, at, value);
    Put16(bytes, at + 2, value >> 16);
}

} // namespace

// Repeats the single entry's central directory record once per name. The copies keep the same
// local header offset, so all names lead to the same compressed data, and only the directory
// grows.
std::vector<std::uint8_t> OverlappingZipBytes(const ZipEntry& entry, const std::vector<std::string>& names)
{
    // One entry, no archive comment: the end record is the last 22 bytes.
    std::vector<std::uint8_t> bytes = ZipBytes({entry});
    constexpr std::size_t kEndSize = 22, kCentralSize = 46;
    const std::size_t end = bytes.size() - kEndSize;
    if (Read32(bytes, end) != 0x06054b50)
        throw std::runtime_error("unexpected zip layout");
    // The end record holds the directory's start at offset 16.
    const std::size_t central = Read32(bytes, end + 16);
    // Offsets 28, 30 and 32 hold the lengths of name, extra field and comment. For "a.txt" with
    // neither of the others this is 46 + 5 = 51.
    const std::size_t recordSize =
        kCentralSize + Read16(bytes, central + 28) + Read16(bytes, central + 30) + Read16(bytes, central + 32);
    const std::vector<std::uint8_t> record(bytes.begin() + static_cast<std::ptrdiff_t>(central),
        bytes.begin() + static_cast<std::ptrdiff_t>(central + recordSize));
    const std::uint16_t nameLength = Read16(record, 28);

    std::vector<std::uint8_t> result(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(central));
    for (const std::string& name : names) {
        std::vector<std::uint8_t> copy(record.begin(), record.begin() + kCentralSize);
        Put16(copy, 28, static_cast<std::uint32_t>(name.size()));
        copy.insert(copy.end(), name.begin(), name.end());
        // Skips the old name and keeps the extra field and comment that follow it.
        copy.insert(copy.end(), record.begin() + static_cast<std::ptrdiff_t>(kCentralSize + nameLength), record.end());
        result.insert(result.end(), copy.begin(), copy.end());
    }
    std::vector<std::uint8_t> endRecord(bytes.begin() + static_cast<std::ptrdiff_t>(end), bytes.end());
    // Both the count for this disk and the total must match the number of records.
    Put16(endRecord, 8, static_cast<std::uint32_t>(names.size()));
    Put16(endRecord, 10, static_cast<std::uint32_t>(names.size()));
    // Three five-letter names without extras give 3 * 51 = 153. The start offset needs no change,
    // since everything before the directory was kept as it was.
    Put32(endRecord, 12, static_cast<std::uint32_t>(result.size() - central));
    result.insert(result.end(), endRecord.begin(), endRecord.end());
    return result;
}

} // namespace TestSupport
