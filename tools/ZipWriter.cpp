/*
 * Writes zip archives through libzip, either to a file or into memory. Both WriteZipArchive and
 * ZipArchiveBytes open an archive, let AddEntries register the entries, and have Finish close it,
 * which is when contents are read and compressed; the entries and their source files must
 * therefore stay unchanged until then. OpenArchive owns the handle up to Finish and discards it if
 * anything throws earlier. TextEntry and FolderEntries prepare entries for these calls.
 */
#include "tools/ZipWriter.h"

#include <zip.h>

#include <algorithm>
#include <ctime>
#include <utility>
#include <stdexcept>

namespace PreUpdateTools {
namespace {

namespace fs = std::filesystem;

// Must be called while `archive` is still open, because the message text belongs to it.
std::runtime_error ArchiveError(zip_t* archive, const std::string& what)
{
    return std::runtime_error(what + ": " + zip_strerror(archive));
}

// Every entry carries this time (2020-01-01 00:00 UTC) instead of the moment of the build, so
// that rebuilding unchanged content gives the same bytes, the same CRC and no download.
constexpr time_t kEntryTime = 1577836800;

void StampEntryTime(zip_t* archive, zip_int64_t index, const std::string& name)
{
    if (zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), kEntryTime, 0) != 0)
        throw ArchiveError(archive, "cannot set the time of " + name);
}

// libzip reads the buffers and files when the archive is closed; `entries` outlives that.
void AddEntries(zip_t* archive, std::span<const ZipFileEntry> entries)
{
    for (const ZipFileEntry& entry : entries) {
        if (entry.name.ends_with('/')) {
            const zip_int64_t folder = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
            if (folder < 0)
                throw ArchiveError(archive, "cannot add folder " + entry.name);
            StampEntryTime(archive, folder, entry.name);
            continue;
        }
        zip_source_t* source = entry.sourceFile.empty()
            ? zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0)
            : zip_source_file(archive, entry.sourceFile.c_str(), 0, 0);
        // A successful add hands the source over to the archive; after a failure it is still owned
        // here and must be freed. A source that could not be created is null and takes the same
        // path through -1.
        const zip_int64_t index = source ? zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            zip_source_free(source);
            throw ArchiveError(archive, "cannot add entry " + entry.name);
        }
        if (zip_set_file_compression(
                archive, static_cast<zip_uint64_t>(index), entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0)
            throw ArchiveError(archive, "cannot set the compression of " + entry.name);
        StampEntryTime(archive, index, entry.name);
    }
}

// Closes the archive, writing it; on failure discards it and throws.
void Finish(zip_t* archive, const std::string& where)
{
    if (zip_close(archive) != 0) {
        // The text is copied before zip_discard frees the archive it belongs to. A failed
        // zip_close leaves the archive open, so it has to be discarded here.
        const std::string text = zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error("cannot write zip " + where + ": " + text);
    }
}

// Discards an archive that was not finished when an entry failed.
class OpenArchive {
public:
    explicit OpenArchive(zip_t* archive)
        : m_archive(archive)
    {
    }
    ~OpenArchive()
    {
        if (m_archive)
            zip_discard(m_archive);
    }
    OpenArchive(const OpenArchive&) = delete;
    OpenArchive& operator=(const OpenArchive&) = delete;
    zip_t* get() const { return m_archive; }
    // Gives up ownership, so that the destructor does not discard an archive that Finish already
    // closes or discards.
    zip_t* release() { return std::exchange(m_archive, nullptr); }

private:
    zip_t* m_archive;
};

} // namespace

ZipFileEntry TextEntry(std::string name, std::string_view text)
{
    return ZipFileEntry{.name = std::move(name), .bytes = std::vector<std::uint8_t>(text.begin(), text.end())};
}

void WriteZipArchive(const fs::path& file, std::span<const ZipFileEntry> entries)
{
    int code = 0;
    // ZIP_TRUNCATE starts from an empty archive even when the file exists; old entries are not
    // kept.
    OpenArchive archive(zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!archive.get())
        throw std::runtime_error("cannot create zip " + file.string() + " (libzip error " + std::to_string(code) + ")");
    AddEntries(archive.get(), entries);
    Finish(archive.release(), file.string());
}

std::vector<std::uint8_t> ZipArchiveBytes(std::span<const ZipFileEntry> entries)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer)
        throw std::runtime_error(std::string("cannot create an archive buffer: ") + zip_error_strerror(&error));
    zip_t* opened = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!opened) {
        // A failed open does not take the source over, so it is freed here.
        zip_source_free(buffer);
        throw std::runtime_error(std::string("cannot open an archive buffer: ") + zip_error_strerror(&error));
    }
    // The buffer must outlive zip_close, which otherwise frees it with the archive.
    zip_source_keep(buffer);
    // Drops the extra reference on each way out, exceptions included. Declared before `archive`,
    // it is destroyed after it.
    struct BufferRelease {
        zip_source_t* source;
        ~BufferRelease() { zip_source_free(source); }
    } release{buffer};

    OpenArchive archive(opened);
    AddEntries(archive.get(), entries);
    Finish(archive.release(), "in memory");

    std::vector<std::uint8_t> bytes;
    // Reading back has to wait for Finish, because zip_close is what writes the archive into the
    // buffer.
    if (zip_source_open(buffer) < 0)
        throw std::runtime_error("cannot read the archive buffer back");
    std::uint8_t piece[65536];
    zip_int64_t got = 0;
    while ((got = zip_source_read(buffer, piece, sizeof piece)) > 0)
        bytes.insert(bytes.end(), piece, piece + got);
    zip_source_close(buffer);
    // A count of 0 marks the end and a negative one an error; the source is closed before either
    // outcome is acted on.
    if (got < 0)
        throw std::runtime_error("cannot read the archive buffer back");
    return bytes;
}

std::vector<ZipFileEntry> FolderEntries(const fs::path& folder, const std::string& prefix)
{
    std::vector<ZipFileEntry> entries;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        // Folders get no entry of their own, so an empty folder does not appear in the archive.
        if (!item.is_regular_file())
            continue;
        entries.push_back(ZipFileEntry{
            .name = prefix + item.path().lexically_relative(folder).generic_string(), .sourceFile = item.path()});
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return entries;
}

} // namespace PreUpdateTools
