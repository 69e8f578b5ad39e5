/*
 * Opens zip archives through libzip from a file, an owned buffer or a borrowed view, and hands out
 * entry bytes. Stat supplies the directory record behind entry reads, and its declared sizes are
 * checked against the archive's real length before memory is spent on them. Whole-entry reads then
 * pass through ZipEntryStream, which counts what arrives against the declared size. The libzip
 * handle is owned by one ZipArchive at a time, and entry streams must be gone before it closes.
 */
#include "engine/zip/ZipArchive.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>

namespace EngineHost {
namespace {

// libzip reads the file in small pieces and positions it before each; a large stdio buffer
// saves two system calls per piece.
constexpr std::size_t kFileBufferSize = 256 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;
// Read reserves at most this much up front: an entry declaring 1 GiB starts with 16 MiB, and the
// vector grows only as bytes arrive.
constexpr std::uint64_t kFirstReservation = 16 * 1024 * 1024;
// Deflate cannot expand input by more than this factor; a larger declared size is a lie.
constexpr std::uint64_t kDeflateExpansion = 1032;

// Takes the text out of `error` and releases it.
std::string TakeText(zip_error_t& error)
{
    // The text belongs to the error object, so it is copied before zip_error_fini releases it.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

int OpenFlags(const ZipOpenOptions& options) { return ZIP_RDONLY | (options.checkConsistency ? ZIP_CHECKCONS : 0); }

// The most bytes an entry can really inflate to, given how it is stored.
std::uint64_t RealSizeBound(const zip_stat_t& stat)
{
    if (stat.comp_method == ZIP_CM_STORE)
        return stat.comp_size;
    // 1000 stored bytes give a bound of 1000 * 1032 + 64 = 1032064. Read compares comp_size with
    // the archive's length first, so an invented comp_size does not reach this product and wrap
    // it.
    if (stat.comp_method == ZIP_CM_DEFLATE)
        return stat.comp_size * kDeflateExpansion + 64;
    // No expansion factor is kept for other methods, so only the general cap applies to them.
    return ZipArchive::kMaximumEntryBytes;
}

// An entry whose encryption method is unknown counts as unsupported. The 0 asks libzip about
// decrypting, not encrypting.
bool EncryptionSupported(const zip_stat_t& stat)
{
    if (!(stat.valid & ZIP_STAT_ENCRYPTION_METHOD))
        return false;
    return stat.encryption_method == ZIP_EM_NONE || zip_encryption_method_supported(stat.encryption_method, 0) != 0;
}

} // namespace

// Takes over `file`, which the destructor closes.
ZipEntryStream::ZipEntryStream(zip_file* file, std::uint64_t declaredSize, std::string where)
    : m_file(file)
    , m_declaredSize(declaredSize)
    , m_where(std::move(where))
{
}

// The source is left with a null handle, so its destructor closes nothing and the entry is closed
// once.
ZipEntryStream::ZipEntryStream(ZipEntryStream&& other) noexcept
    : m_file(std::exchange(other.m_file, nullptr))
    , m_declaredSize(other.m_declaredSize)
    , m_delivered(other.m_delivered)
    , m_where(std::move(other.m_where))
{
}

ZipEntryStream::~ZipEntryStream()
{
    if (m_file)
        zip_fclose(m_file);
}

// Give it a non-empty buffer: a read of 0 bytes counts as the end, and before the declared size is
// reached that is an error.
std::size_t ZipEntryStream::Read(std::span<std::byte> buffer)
{
    const zip_int64_t count = zip_fread(m_file, buffer.data(), buffer.size());
    if (count < 0)
        throw ZipArchiveError("cannot read " + m_where + ": " + zip_file_strerror(m_file));
    const auto got = static_cast<std::uint64_t>(count);
    // m_delivered never passes m_declaredSize, so the subtraction cannot wrap. With 10 declared
    // and 8 delivered, 2 more bytes pass and 3 throw.
    if (got > m_declaredSize - m_delivered)
        throw ZipArchiveError("cannot read " + m_where + ": it is longer than declared");
    m_delivered += got;
    if (got == 0 && m_delivered != m_declaredSize)
        throw ZipArchiveError("cannot read " + m_where + ": it is shorter than declared");
    return static_cast<std::size_t>(got);
}

ZipArchive::ZipArchive(
    zip* archive, std::uint64_t archiveBytes, std::unique_ptr<std::vector<std::uint8_t>> bytes, std::string origin)
    : m_bytes(std::move(bytes))
    , m_archive(archive)
    , m_archiveBytes(archiveBytes)
    , m_origin(std::move(origin))
{
}

ZipArchive ZipArchive::OpenFile(const std::string& path, const ZipOpenOptions& options)
{
    std::error_code error;
    // This length becomes m_archiveBytes, the ceiling for every stored size that Read and
    // ReadStored accept.
    const auto size = std::filesystem::file_size(path, error);
    if (error || !std::filesystem::is_regular_file(path, error))
        throw ZipArchiveError("cannot open zip archive " + path + ": no such file");
    std::FILE* file = std::fopen(path.c_str(), "rbe"); // close-on-exec: a restart inherits no archive
    if (!file) {
        zip_error_t failure;
        // For an open failure libzip also records the current errno, so no call that could change
        // it may come between fopen and here.
        zip_error_init_with_code(&failure, ZIP_ER_OPEN);
        throw ZipArchiveError("cannot open zip archive " + path + ": " + TakeText(failure));
    }
    // The buffer can only be set before the first operation on the stream, hence before libzip
    // gets the file.
    std::setvbuf(file, nullptr, _IOFBF, kFileBufferSize);
    zip_error_t failure;
    zip_error_init(&failure);
    zip_source_t* source = zip_source_filep_create(file, 0, -1, &failure); // owns `file` from here
    if (!source) {
        std::fclose(file);
        throw ZipArchiveError("cannot open zip archive " + path + ": " + TakeText(failure));
    }
    // On success the archive takes over the source. On failure the source is still ours, and
    // freeing it also closes the file.
    zip* archive = zip_open_from_source(source, OpenFlags(options), &failure);
    if (!archive) {
        zip_source_free(source);
        throw ZipArchiveError("cannot open zip archive " + path + ": " + TakeText(failure));
    }
    zip_error_fini(&failure);
    // The handle is wrapped before the password is set, so a throw from SetPassword still releases
    // it through the destructor.
    ZipArchive opened(archive, size, nullptr, path);
    if (options.password)
        opened.SetPassword(*options.password);
    return opened;
}

ZipArchive ZipArchive::OpenMemory(std::vector<std::uint8_t> bytes, const ZipOpenOptions& options)
{
    // The vector lives on the heap so that moving its owner, here and later with the archive,
    // leaves the bytes where `view` and libzip point.
    auto owned = std::make_unique<std::vector<std::uint8_t>>(std::move(bytes));
    const std::span<const std::uint8_t> view(*owned);
    return OpenBuffer(view, std::move(owned), options);
}

ZipArchive ZipArchive::OpenMemoryView(std::span<const std::uint8_t> bytes, const ZipOpenOptions& options)
{
    // No owner is passed, so m_bytes stays null and the caller's memory is read in place.
    return OpenBuffer(bytes, nullptr, options);
}

ZipArchive ZipArchive::OpenBuffer(std::span<const std::uint8_t> bytes, std::unique_ptr<std::vector<std::uint8_t>> owned,
    const ZipOpenOptions& options)
{
    if (bytes.empty())
        throw ZipArchiveError("cannot open zip archive from memory: no bytes");
    zip_error_t failure;
    zip_error_init(&failure);
    // The 0 tells libzip not to free the data: it belongs to `owned` or to the caller.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &failure);
    if (!source)
        throw ZipArchiveError("cannot open zip archive from memory: " + TakeText(failure));
    zip* archive = zip_open_from_source(source, OpenFlags(options), &failure);
    if (!archive) {
        zip_source_free(source);
        throw ZipArchiveError("cannot open zip archive from memory: " + TakeText(failure));
    }
    zip_error_fini(&failure);
    ZipArchive opened(archive, bytes.size(), std::move(owned), "memory");
    if (options.password)
        opened.SetPassword(*options.password);
    return opened;
}

// Moving m_bytes hands over the pointer, not the buffer, so the open source keeps reading from the
// same address.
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
        // The old archive must close before m_bytes is replaced, because its source may still
        // point into the old buffer.
        Close();
        m_archive = std::exchange(other.m_archive, nullptr);
        m_bytes = std::move(other.m_bytes);
        m_archiveBytes = other.m_archiveBytes;
        m_origin = std::move(other.m_origin);
    }
    return *this;
}

// The body runs before the members are destroyed, so the buffer outlives the libzip source that
// reads it.
ZipArchive::~ZipArchive() { Close(); }

void ZipArchive::Close()
{
    if (m_archive)
        zip_discard(m_archive); // read-only: nothing to write back; also frees the source
    // A null handle makes a second Close do nothing.
    m_archive = nullptr;
}

void ZipArchive::SetPassword(const std::string& password)
{
    if (zip_set_default_password(m_archive, password.c_str()) != 0)
        throw ZipArchiveError("cannot set the zip password for " + m_origin + ": " + zip_strerror(m_archive));
}

std::string ZipArchive::Where(const std::string& entryName) const { return "entry " + entryName + " of " + m_origin; }

std::uint64_t ZipArchive::EntryCount() const
{
    const zip_int64_t count = zip_get_num_entries(m_archive, 0);
    // libzip answers -1 for a null handle, so a moved-from archive counts as empty.
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

// Reads the directory record only, without opening the entry. Each optional field is used only
// when its valid bit is set.
ZipEntryInfo ZipArchive::Entry(std::uint64_t index) const
{
    const zip_stat_t stat = Stat(index);
    ZipEntryInfo entry;
    entry.index = index;
    entry.name = stat.name;
    entry.isDirectory = !entry.name.empty() && entry.name.back() == '/';
    entry.isFile = !entry.isDirectory;
    entry.size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
    entry.compressedSize = (stat.valid & ZIP_STAT_COMP_SIZE) ? stat.comp_size : 0;
    entry.methodSupported = (stat.valid & ZIP_STAT_COMP_METHOD) &&
        zip_compression_method_supported(static_cast<zip_int32_t>(stat.comp_method), 0) != 0;
    entry.encryptionSupported = EncryptionSupported(stat);
    entry.deflated = (stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method == ZIP_CM_DEFLATE;
    // Left empty when unknown, because 0 is itself a possible checksum.
    if (stat.valid & ZIP_STAT_CRC)
        entry.crc = stat.crc;
    return entry;
}

std::optional<std::uint64_t> ZipArchive::Find(const std::string& name) const
{
    // Without the flags for ignoring case or folders, the whole stored path must match: "a.txt"
    // finds neither "A.txt" nor "dir/a.txt". Any lookup failure is reported as not found.
    const zip_int64_t index = zip_name_locate(m_archive, name.c_str(), ZIP_FL_ENC_GUESS);
    if (index < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(index);
}

ZipEntryStream ZipArchive::OpenEntry(std::uint64_t index) const
{
    const zip_stat_t stat = Stat(index);
    // The stream measures the entry against this size, so it cannot work without one. No upper
    // limit is applied here; a caller that streams sets its own.
    if (!(stat.valid & ZIP_STAT_SIZE))
        throw ZipArchiveError("cannot read " + Where(stat.name) + ": its size is unknown");
    zip_file_t* file = zip_fopen_index(m_archive, index, 0);
    if (!file)
        throw ZipArchiveError("cannot read " + Where(stat.name) + ": " + zip_strerror(m_archive));
    return ZipEntryStream(file, stat.size, Where(stat.name));
}

std::vector<std::uint8_t> ZipArchive::Read(std::uint64_t index, std::uint64_t maximumBytes) const
{
    const zip_stat_t stat = Stat(index);
    const std::string where = Where(stat.name);
    const zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
    if ((stat.valid & needed) != needed)
        throw ZipArchiveError("cannot read " + where + ": its sizes are unknown");
    // Must come before RealSizeBound, which multiplies comp_size and is only meaningful once that
    // size is plausible.
    if (stat.comp_size > m_archiveBytes)
        throw ZipArchiveError("cannot read " + where + ": it claims more bytes than the archive holds");
    if (stat.size > RealSizeBound(stat))
        throw ZipArchiveError(
            "cannot read " + where + ": its declared size " + std::to_string(stat.size) + " is larger than it can be");
    // A caller may lower the limit but not raise it: asking for 2 GiB still gives 1 GiB.
    const std::uint64_t limit = std::min(maximumBytes, kMaximumEntryBytes);
    if (stat.size > limit)
        throw ZipArchiveError("cannot read " + where + ": its declared size " + std::to_string(stat.size) +
            " is more than the " + std::to_string(limit) + " bytes allowed");

    ZipEntryStream stream = OpenEntry(index);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(stat.size, kFirstReservation)));
    std::byte chunk[kReadChunk];
    // Reads on until 0 instead of stopping at the declared count, because libzip compares the
    // checksum at the end of the data. The stream returns 0 only when the count matches, so the
    // result holds exactly stat.size bytes.
    while (const std::size_t got = stream.Read(chunk)) {
        const auto* first = reinterpret_cast<const std::uint8_t*>(chunk);
        bytes.insert(bytes.end(), first, first + got);
    }
    return bytes;
}

void ZipArchive::ReadStored(std::uint64_t index, std::vector<std::uint8_t>& bytes, std::uint64_t maximumBytes) const
{
    const zip_stat_t stat = Stat(index);
    const std::string where = Where(stat.name);
    if (!(stat.valid & ZIP_STAT_COMP_SIZE))
        throw ZipArchiveError("cannot read " + where + ": its stored size is unknown");
    // Both limits are checked before the resize below, which allocates the full stored size at
    // once.
    if (stat.comp_size > m_archiveBytes || stat.comp_size > maximumBytes)
        throw ZipArchiveError("cannot read " + where + ": it claims more stored bytes than allowed");
    // This flag skips decompression but not decryption, so the archive's password still applies.
    zip_file_t* file = zip_fopen_index(m_archive, index, ZIP_FL_COMPRESSED);
    if (!file)
        throw ZipArchiveError("cannot read " + where + ": " + zip_strerror(m_archive));
    // Earlier contents are overwritten. If a read fails midway, `bytes` keeps this size with only
    // its front part filled.
    bytes.resize(static_cast<std::size_t>(stat.comp_size));
    std::size_t filled = 0;
    // zip_fread may deliver less than asked, so each round continues at `filled`.
    while (filled < bytes.size()) {
        const zip_int64_t count = zip_fread(file, bytes.data() + filled, bytes.size() - filled);
        if (count < 0) {
            // The text belongs to the open entry, so it is copied before zip_fclose.
            const std::string text = zip_file_strerror(file);
            zip_fclose(file);
            throw ZipArchiveError("cannot read " + where + ": " + text);
        }
        if (count == 0)
            break;
        filled += static_cast<std::size_t>(count);
    }
    zip_fclose(file);
    // With the 12-byte header of traditional zip encryption, a stored size of 112 yields 100
    // bytes, and the unused tail is cut off.
    bytes.resize(filled); // an encrypted entry's stored bytes lose their encryption header
}

// Throws unless the entry exists and has a name; the name stays valid while the archive is open.
zip_stat_t ZipArchive::Stat(std::uint64_t index) const
{
    zip_stat_t stat;
    // Clears the valid bits, so that fields libzip does not fill in read as unknown.
    zip_stat_init(&stat);
    if (zip_stat_index(m_archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
        throw ZipArchiveError("cannot read " + Where("#" + std::to_string(index)) + ": " + zip_strerror(m_archive));
    return stat;
}

} // namespace EngineHost
