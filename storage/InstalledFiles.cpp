#include "storage/Utility.h"

#include <zip.h>

#include <filesystem>
#include <memory>

namespace GameAsset {
namespace {

constexpr std::string_view kAssetsFolder = "assets/";

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

Archive OpenPackage(const std::string& path)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive) {
        zip_error_t details;
        zip_error_init_with_code(&details, error);
        const std::string reason = zip_error_strerror(&details);
        zip_error_fini(&details);
        throw InstalledPackageError("cannot open the app package " + path + ": " + reason);
    }
    return Archive(archive);
}

// The index key of a packaged entry: the part after the first "assets/", lower-cased.
std::string IndexKey(std::string_view entryName)
{
    if (const std::size_t assets = entryName.find(kAssetsFolder); assets != std::string_view::npos)
        entryName.remove_prefix(assets + kAssetsFolder.size());
    std::string key(entryName);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

bool FileExists(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

} // namespace

void Utility::CheckInstalledPathFiles()
{
    if (!IsMobileAndroid())
        return;
    const Archive archive = OpenPackage(sDataPathRoot);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(index), 0);
        if (!name)
            throw InstalledPackageError("cannot read entry " + std::to_string(index) + " of the app package " + sDataPathRoot +
                                        ": " + zip_strerror(archive.get()));
        const std::string_view entryName(name);
        if (entryName.empty() || entryName.ends_with('/'))
            continue; // a folder entry (or a nameless one), not a file
        sInstallFilesMap.try_emplace(IndexKey(entryName), true);
    }
}

bool Utility::IsExistInInstalledDirectory(std::string_view path)
{
    if (IsMobileIOS())
        return FileExists(DataPath + std::string(path));
    if (isWindows())
        return FileExists(sWritableFolder + "/" + std::string(path));
    return sInstallFilesMap.contains(std::string(path));
}

} // namespace GameAsset
