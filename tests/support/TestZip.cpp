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
        if (!entry.name.empty() && entry.name.back() == '/') {
            if (zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8) < 0)
                throw std::runtime_error(std::string("cannot add folder: ") + zip_strerror(archive));
            continue;
        }
        // libzip reads the buffer when the archive is closed; `entries` outlives that.
        zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
        const zip_int64_t index =
            source ? zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            zip_source_free(source);
            throw std::runtime_error(std::string("cannot add entry: ") + zip_strerror(archive));
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    if (zip_close(archive) != 0) {
        const std::string text = zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error("cannot write zip " + path.string() + ": " + text);
    }
}

void WriteZipOfZeros(const std::filesystem::path& path, const std::string& name, std::uint64_t bytes)
{
    const std::filesystem::path zeros = path.string() + ".zeros";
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
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
    const bool written = zip_close(archive) == 0;
    if (!written)
        zip_discard(archive);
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
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace TestSupport
