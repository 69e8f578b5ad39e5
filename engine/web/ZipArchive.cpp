/*
 * Reads zip archives through libzip, from a file or from bytes in memory, and hands out entries by
 * index. Both open functions return an object that owns the libzip handle and, for memory, the
 * buffer the handle reads from, which has to outlive it. Read does not rely on an entry's declared
 * size: it tests it for plausibility before reserving memory, then holds the inflated bytes to it
 * as they arrive and at the end. Failures to open or read are thrown as ZipArchiveError with the
 * archive's origin in the text.
 */
#include "engine/web/ZipArchive.h"

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace EngineHost {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// 16 MiB: entries up to this size are read without the vector growing.
constexpr std::uint64_t kFirstReservation = 16 * 1024 * 1024;
// Deflate cannot expand input by more than this factor; a larger declared size is a lie.
constexpr std::uint64_t kDeflateExpansion = 1032;

std::string LibzipText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The text is copied before zip_error_fini, which may free the string behind the pointer.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// The most bytes an entry can really inflate to, given how it is stored.
std::uint64_t RealSizeBound(const zip_stat_t& stat)
{
    // A stored entry is not compressed, so it cannot be longer than its bytes in the archive.
    if (stat.comp_method == ZIP_CM_STORE)
        return stat.comp_size;
    // 100 compressed bytes give a bound of 100 * 1032 + 64 = 103264. Read compares comp_size with
    // the archive's size first, which keeps this product far from overflowing.
    if (stat.comp_method == ZIP_CM_DEFLATE)
        return stat.comp_size * kDeflateExpansion + 64;
    // No expansion factor is known here for other methods, so only the general cap applies.
    return ZipArchive::kMaximumEntryBytes;
}

} // namespace

ZipArchive::ZipArchive(zip* archive, std::uint64_t archiveBytes, std::unique_ptr<std::vector<std::uint8_t>> bytes,
                       std::string origin)
    : m_bytes(std::move(bytes))
    , m_archive(archive)
    , m_archiveBytes(archiveBytes)
    , m_origin(std::move(origin))
{
}

ZipArchive ZipArchive::OpenFile(const std::string& path)
{
    std::error_code error;
    // Besides showing that the file exists, the size is kept as the ceiling for the compressed
    // size of its entries.
    const auto size = std::filesystem::file_size(path, error);
    if (error || !std::filesystem::is_regular_file(path))
        throw ZipArchiveError("cannot open zip archive " + path + ": no such file");
    int code = 0;
    // ZIP_CHECKCONS makes libzip run stricter consistency checks and refuse an archive that fails
    // them.
    zip* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive)
        throw ZipArchiveError("cannot open zip archive " + path + ": " + LibzipText(code));
    return ZipArchive(archive, size, nullptr, path);
}

ZipArchive ZipArchive::OpenMemory(std::vector<std::uint8_t> bytes)
{
    if (bytes.empty())
        throw ZipArchiveError("cannot open zip archive from memory: no bytes");
    // Held through a pointer, the vector keeps its place when the ZipArchive is moved, and libzip
    // goes on reading from the same buffer.
    auto owned = std::make_unique<std::vector<std::uint8_t>>(std::move(bytes));
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer; it stays owned here.
    zip_source_t* source = zip_source_buffer_create(owned->data(), owned->size(), 0, &error);
    if (!source) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw ZipArchiveError("cannot open zip archive from memory: " + text);
    }
    zip* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        // The archive takes over the source only when opening succeeds; after a failure it must be
        // freed here.
        zip_source_free(source);
        throw ZipArchiveError("cannot open zip archive from memory: " + text);
    }
    zip_error_fini(&error);
    // Read before the call below, whose arguments may be evaluated in any order and include moving
    // `owned` away.
    const std::uint64_t size = owned->size();
    return ZipArchive(archive, size, std::move(owned), "memory");
}

// The source is left with a null handle, so its destructor discards nothing.
ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : m_bytes(std::move(other.m_bytes))
    , m_archive(std::exchange(other.m_archive, nullptr))
    , m_archiveBytes(other.m_archiveBytes)
    , m_origin(std::move(other.m_origin))
{
}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept
{
    if (this != &other) {
        // The old archive must be closed before m_bytes is replaced, since it may read from that
        // buffer.
        Close();
        m_archive = std::exchange(other.m_archive, nullptr);
        m_bytes = std::move(other.m_bytes);
        m_archiveBytes = other.m_archiveBytes;
        m_origin = std::move(other.m_origin);
    }
    return *this;
}

// Close runs before the members are destroyed, so the buffer still exists while the handle is
// discarded.
ZipArchive::~ZipArchive() { Close(); }

void ZipArchive::Close()
{
    // Discarding closes the archive without writing anything back. The handle is null after a move
    // or an earlier Close.
    if (m_archive)
        zip_discard(m_archive);
    m_archive = nullptr;
}

std::size_t ZipArchive::EntryCount() const
{
    const zip_int64_t count = zip_get_num_entries(m_archive, 0);
    // libzip reports a null archive as -1, which becomes zero entries.
    return count < 0 ? 0 : static_cast<std::size_t>(count);
}

std::string ZipArchive::EntryName(std::size_t index) const
{
    // libzip owns the returned name, so it is copied. An index without a name gives an empty
    // string.
    const char* name = zip_get_name(m_archive, index, ZIP_FL_ENC_GUESS);
    return name ? name : "";
}

std::optional<std::size_t> ZipArchive::Find(const std::string& name) const
{
    // No case-ignoring flag is passed, so the name has to match in case and with its full path.
    const zip_int64_t index = zip_name_locate(m_archive, name.c_str(), ZIP_FL_ENC_GUESS);
    if (index < 0)
        return std::nullopt;
    return static_cast<std::size_t>(index);
}

std::vector<std::uint8_t> ZipArchive::Read(std::size_t index) const
{
    const std::string where = "entry " + EntryName(index) + " of " + m_origin;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_archive, index, 0, &stat) != 0)
        throw ZipArchiveError("cannot read " + where + ": " + zip_strerror(m_archive));
    // libzip marks in `valid` which fields it filled in; the checks below need all three.
    const zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
    if ((stat.valid & needed) != needed)
        throw ZipArchiveError("cannot read " + where + ": its sizes are unknown");
    if (stat.comp_size > m_archiveBytes)
        throw ZipArchiveError("cannot read " + where + ": it claims more bytes than the archive holds");
    // A stored entry of 1000 bytes that declares 1001 is refused here, before any memory is
    // reserved for it.
    if (stat.size > RealSizeBound(stat) || stat.size > kMaximumEntryBytes)
        throw ZipArchiveError("cannot read " + where + ": its declared size " + std::to_string(stat.size) +
                              " is larger than it can be");

    zip_file_t* file = zip_fopen_index(m_archive, index, 0);
    if (!file)
        throw ZipArchiveError("cannot read " + where + ": " + zip_strerror(m_archive));
    std::vector<std::uint8_t> bytes;
    // Memory follows the bytes that really arrive, beyond a modest first reservation.
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(stat.size, kFirstReservation)));
    std::uint8_t chunk[kReadChunk];
    for (;;) {
        const zip_int64_t read = zip_fread(file, chunk, sizeof chunk);
        if (read < 0) {
            std::string text = zip_file_strerror(file);
            zip_fclose(file);
            throw ZipArchiveError("cannot read " + where + ": " + text);
        }
        if (read == 0)
            break;
        // Tested before appending, so `bytes` never holds more than declared. With 100000
        // declared, pieces of 65536 and 34464 bytes fit and one further byte throws.
        if (bytes.size() + static_cast<std::uint64_t>(read) > stat.size) {
            zip_fclose(file);
            throw ZipArchiveError("cannot read " + where + ": it is longer than declared");
        }
        bytes.insert(bytes.end(), chunk, chunk + read);
    }
    // The file handle is gone after this call, so the error text is made from the returned code.
    const int closed = zip_fclose(file);
    if (closed != 0)
        throw ZipArchiveError("cannot read " + where + ": " + LibzipText(closed));
    // Data that ends early can look like a normal end of file to the loop, so the total is
    // compared as well.
    if (bytes.size() != stat.size)
        throw ZipArchiveError("cannot read " + where + ": it is shorter than declared");
    return bytes;
}

} // namespace EngineHost
