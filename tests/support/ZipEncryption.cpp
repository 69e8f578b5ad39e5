/*
 * Opens an existing zip, marks the named entries for encryption and lets zip_close rewrite the
 * file. If a name is not found or libzip refuses, the pending changes are discarded, so the
 * archive on disk stays as it was.
 */
#include "support/ZipEncryption.h"

#include <zip.h>

#include <stdexcept>

namespace TestSupport {

void EncryptZipEntries(
    const std::filesystem::path& path, const std::vector<std::string>& names, const std::string& password)
{
    int code = 0;
    zip_t* archive = zip_open(path.string().c_str(), 0, &code);
    if (!archive)
        throw std::runtime_error("cannot open zip " + path.string());
    // The second argument asks whether libzip can encrypt with the method, not merely decrypt.
    const zip_uint16_t method =
        zip_encryption_method_supported(ZIP_EM_AES_256, 1) ? ZIP_EM_AES_256 : ZIP_EM_TRAD_PKWARE;
    for (const std::string& name : names) {
        const zip_int64_t index = zip_name_locate(archive, name.c_str(), 0);
        if (index < 0 ||
            zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), method, password.c_str()) != 0) {
            // The text belongs to the archive, so it is copied before zip_discard frees it.
            const std::string text = zip_strerror(archive);
            zip_discard(archive);
            throw std::runtime_error("cannot encrypt " + name + ": " + text);
        }
    }
    if (zip_close(archive) != 0) {
        const std::string text = zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error("cannot write zip " + path.string() + ": " + text);
    }
}

} // namespace TestSupport
