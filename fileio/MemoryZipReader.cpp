/*
 * Opens a zip archive held in memory through libzip and inflates its entries one at a time. The
 * constructor wraps the caller's bytes without copying them, and later calls share that one handle
 * until the destructor discards it. A caller walks the indexes from 0 up to the count, looks at an
 * entry's metadata, then reads it by the same index.
 */
#include "fileio/MemoryZipReader.h"

#include "fileio/ScrambledPack.h"

#include <zip.h>

#include <algorithm>

namespace Tessera::GameAssets {

namespace {

// Copies the message before zip_error_fini, because the text belongs to the error object.
std::string ZipErrorText(zip_error_t& error)
{
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

struct EntryFile {
    zip_file_t* file;
    ~EntryFile() { zip_fclose(file); }
};

} // namespace

MemoryZipReader::MemoryZipReader(std::span<const std::uint8_t> archive)
    : m_archiveBytes(archive.size())
{
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves ownership of the bytes with the caller: libzip neither copies nor frees them.
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    if (!source)
        throw PackReadError("pack archive cannot be read: " + ZipErrorText(error));
    m_archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!m_archive) {
        // Opening takes over the source only on success, so a failure must free it here; the
        // destructor does not run when the constructor throws.
        zip_source_free(source);
        throw PackReadError("pack archive cannot be opened: " + ZipErrorText(error));
    }
    zip_error_fini(&error);
}

MemoryZipReader::~MemoryZipReader()
{
    zip_discard(m_archive); // also frees the source
}

std::uint64_t MemoryZipReader::EntryCount() const
{
    const zip_int64_t count = zip_get_num_entries(m_archive, 0);
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

MemoryZipReader::Entry MemoryZipReader::EntryAt(std::uint64_t index) const
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
        throw PackReadError("pack entry " + std::to_string(index) + " cannot be read: " + zip_strerror(m_archive));
    Entry entry;
    entry.name = stat.name;
    entry.isFile = !entry.name.empty() && entry.name.back() != '/';
    // An entry without a recorded size counts as 0 bytes, so Read rejects it once data arrives.
    entry.size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
    return entry;
}

std::vector<std::uint8_t> MemoryZipReader::Read(std::uint64_t index) const
{
    const Entry entry = EntryAt(index);
    if (entry.size > kMaximumEntryBytes)
        throw PackReadError("pack entry " + entry.name + " declares " + std::to_string(entry.size) + " bytes, more than the "
                            + std::to_string(kMaximumEntryBytes) + " allowed");
    zip_file_t* opened = zip_fopen_index(m_archive, index, 0);
    if (!opened)
        throw PackReadError("pack entry " + entry.name + " cannot be opened: " + zip_strerror(m_archive));
    EntryFile file{opened};

    // Grow with the data that really arrives: a stored entry cannot be longer than the archive,
    // and a damaged one fails before it reaches its declared size.
    std::vector<std::uint8_t> content;
    // Reserving the smaller number keeps a false declaration cheap: a 1,000-byte archive claiming
    // a 200 MiB entry reserves 1,000 bytes.
    content.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, m_archiveBytes)));
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        const zip_int64_t got = zip_fread(file.file, chunk, sizeof chunk);
        if (got < 0)
            throw PackReadError("pack entry " + entry.name + " is damaged: " + zip_file_strerror(file.file));
        if (got == 0)
            break;
        // Checked before the insert, so content never outgrows the declared size: with 100
        // declared and 90 held, a chunk of 11 throws.
        if (content.size() + static_cast<std::uint64_t>(got) > entry.size)
            throw PackReadError("pack entry " + entry.name + " holds more than its declared " + std::to_string(entry.size) + " bytes");
        content.insert(content.end(), chunk, chunk + got);
    }
    if (content.size() != entry.size)
        throw PackReadError("pack entry " + entry.name + " is truncated: " + std::to_string(content.size()) + " of "
                            + std::to_string(entry.size) + " bytes");
    return content;
}

} // namespace Tessera::GameAssets
