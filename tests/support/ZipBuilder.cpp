/*
 * Builds a zip archive in a growable libzip memory buffer and returns its bytes. The buffer source
 * is handed to the archive, filled when zip_close runs, then reopened and read back into a vector.
 * That only works because an extra reference on the source is taken before the archive is opened.
 * Failures surface as std::runtime_error.
 */
#include "support/ZipBuilder.h"

#include <zip.h>

#include <stdexcept>

namespace TestSupport {

namespace {

// Takes its text from the archive's last error, so call it while the archive is still open.
[[noreturn]] void Fail(const std::string& what, zip_t* archive)
{
    throw std::runtime_error("zip: " + what + ": " + (archive ? zip_strerror(archive) : "no archive"));
}

} // namespace

std::vector<std::uint8_t> ZipBytes(const std::vector<ZipEntry>& entries)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!target)
        throw std::runtime_error("zip: no buffer");
    zip_source_keep(target); // read back after zip_close
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(target);
        throw std::runtime_error("zip: cannot create an archive in memory");
    }
    for (const auto& entry : entries) {
        // The empty check comes first because back() on an empty string is undefined.
        if (!entry.name.empty() && entry.name.back() == '/') {
            if (zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8) < 0)
                Fail("folder " + entry.name, archive);
            continue;
        }
        // The content stays alive in `entries` until zip_close has read it.
        zip_source_t* content = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
        // A successful zip_file_add takes ownership of the source; after a failure it is still
        // ours to free, and zip_source_free accepts null.
        if (!content || zip_file_add(archive, entry.name.c_str(), content, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(content);
            Fail("file " + entry.name, archive);
        }
    }
    if (zip_close(archive) != 0) {
        // A failed zip_close leaves the archive open, so it has to be discarded explicitly.
        zip_discard(archive);
        zip_source_free(target);
        throw std::runtime_error("zip: cannot finish the archive");
    }

    std::vector<std::uint8_t> bytes;
    zip_stat_t stat;
    if (zip_source_stat(target, &stat) == 0 && zip_source_open(target) == 0) {
        bytes.resize(static_cast<std::size_t>(stat.size));
        const zip_int64_t got = zip_source_read(target, bytes.data(), bytes.size());
        zip_source_close(target);
        // A short read empties the vector, so it ends in the same throw as a failed stat or open.
        if (got != static_cast<zip_int64_t>(bytes.size()))
            bytes.clear();
    }
    zip_source_free(target);
    if (bytes.empty())
        throw std::runtime_error("zip: cannot read the built archive back");
    return bytes;
}

} // namespace TestSupport
