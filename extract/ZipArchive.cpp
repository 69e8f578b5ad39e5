/*
 * Wraps libzip for reading: an archive is opened from a path or from bytes in memory, its entries
 * are described by index, and each can be read as an uncompressed stream. A caller opens the
 * archive, may set a password, describes the indexes below the entry count and passes such a
 * description back to get the stream. Every libzip handle has one C++ owner whose destructor
 * releases it, and a failure to open or read is thrown as ZipArchiveError with libzip's own text.
 */
#include "extract/ZipArchive.h"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace Tessera::GameAssets {
namespace {

constexpr std::size_t kFileBufferSize = 256 * 1024;

std::string ErrorCodeText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The text belongs to the error object, so it is copied before zip_error_fini releases it.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

} // namespace

ZipEntryStream::ZipEntryStream(zip_file* file, std::string name)
    : m_file(file)
    , m_name(std::move(name))
{
}

ZipEntryStream::~ZipEntryStream()
{
    zip_fclose(m_file);
}

std::size_t ZipEntryStream::Read(std::span<std::byte> buffer)
{
    const zip_int64_t count = zip_fread(m_file, buffer.data(), buffer.size());
    // A negative count must be caught before the cast, which would turn -1 into a huge size. A
    // count of 0 passes through as the end of the entry.
    if (count < 0)
        throw ZipArchiveError("cannot read zip entry " + m_name + ": " + zip_file_strerror(m_file));
    return static_cast<std::size_t>(count);
}

ZipArchive ZipArchive::OpenFile(const std::string& path)
{
    // Read through a large stdio buffer: the reader asks for small pieces and positions the file
    // before each, which would otherwise cost two system calls per piece.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        // errno is read at once, before another call can change it.
        const int code = errno == ENOENT ? ZIP_ER_NOENT : ZIP_ER_OPEN;
        throw ZipArchiveError("cannot open zip archive " + path + ": " + ErrorCodeText(code));
    }
    // The buffer has to be set before the first read or seek on the stream.
    std::setvbuf(file, nullptr, _IOFBF, kFileBufferSize);
    zip_error_t error;
    zip_error_init(&error);
    // Start 0 and length -1 cover the whole file. If no source is made, the stream is still ours
    // and is closed below.
    zip_source_t* source = zip_source_filep_create(file, 0, -1, &error); // owns `file` from here
    if (!source)
        std::fclose(file);
    // Only a successful open takes over the source; after a failed one it is freed below, which
    // closes the file too.
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        if (source)
            zip_source_free(source);
        throw ZipArchiveError("cannot open zip archive " + path + ": " + text);
    }
    zip_error_fini(&error);
    return ZipArchive(archive);
}

ZipArchive ZipArchive::OpenMemory(std::span<const std::uint8_t> bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the bytes, which stay the caller's.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        if (source)
            zip_source_free(source);
        throw ZipArchiveError("cannot open zip archive from memory: " + text);
    }
    zip_error_fini(&error);
    return ZipArchive(archive);
}

ZipArchive::~ZipArchive()
{
    if (m_archive)
        zip_discard(m_archive); // read-only: nothing to write back
}

// The moved-from archive is left null, so that its destructor does not discard the handle a second
// time.
ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : m_archive(std::exchange(other.m_archive, nullptr))
{
}

void ZipArchive::SetPassword(const std::string& password)
{
    if (zip_set_default_password(m_archive, password.c_str()) != 0)
        throw ZipArchiveError("cannot set the zip password: " + LastError());
}

std::uint64_t ZipArchive::EntryCount() const
{
    const zip_int64_t count = zip_get_num_entries(m_archive, 0);
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

ZipEntryInfo ZipArchive::Entry(std::uint64_t index) const
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
        throw ZipArchiveError("cannot read zip entry #" + std::to_string(index) + ": " + LastError());
    ZipEntryInfo entry;
    entry.index = index;
    entry.name = stat.name;
    // Zip marks a folder only by its trailing slash: "a/b/" is a directory, "a/b" a file. An empty
    // name counts as a file here.
    entry.isDirectory = !entry.name.empty() && entry.name.back() == '/';
    entry.isFile = !entry.isDirectory;
    // libzip fills only the fields flagged in `valid`; a size it does not know becomes 0.
    entry.size = (stat.valid & ZIP_STAT_SIZE) ? static_cast<std::int64_t>(stat.size) : 0;
    entry.compressedSize = (stat.valid & ZIP_STAT_COMP_SIZE) ? static_cast<std::int64_t>(stat.comp_size) : 0;
    entry.methodSupported = (stat.valid & ZIP_STAT_COMP_METHOD)
        && zip_compression_method_supported(static_cast<zip_int32_t>(stat.comp_method), 0) != 0;
    return entry;
}

ZipEntryStream ZipArchive::OpenEntry(const ZipEntryInfo& entry) const
{
    zip_file_t* file = zip_fopen_index(m_archive, entry.index, 0);
    if (!file)
        throw ZipArchiveError("cannot open zip entry " + entry.name + ": " + LastError());
    return ZipEntryStream(file, entry.name);
}

std::string ZipArchive::LastError() const
{
    return zip_strerror(m_archive);
}

} // namespace Tessera::GameAssets
