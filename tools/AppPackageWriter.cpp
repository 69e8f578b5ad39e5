/*
 * Lays out the content shipped with an app, as a zip package for Android and as a plain folder
 * tree for iOS. Both writers check their input before they create anything, so refused input
 * leaves no half-written output. Parts that are empty in the input are left out, not written as
 * empty files.
 */
#include "tools/AppPackageWriter.h"

#include "tools/FileOutput.h"
#include "tools/ReleaseInputError.h"
#include "tools/VersionListWriter.h"
#include "tools/ZipWriter.h"

namespace PreUpdateTools {
namespace {

namespace fs = std::filesystem;

void CheckBackgroundNames(const AppPackageInput& input)
{
    // The list's own rules allow a slash, as in "backgrounds/a.png", so it is refused separately
    // here to keep each background directly in its folder.
    for (const auto& [name, bytes] : input.backgrounds)
        if (name.find('/') != std::string::npos || !VersionListNameProblem(name).empty())
            throw ReleaseInputError("backgrounds/" + name, "not a plain file name");
}

void CheckCommonArea(const AppPackageInput& input)
{
    // With an error code, a path that cannot be examined counts as no folder and gives the refusal
    // below instead of a filesystem exception.
    std::error_code error;
    if (!input.commonArea.empty() && !fs::is_directory(input.commonArea, error))
        throw ReleaseInputError(input.commonArea, "no such folder");
}

void AddBytes(std::vector<ZipFileEntry>& entries, std::string name, const std::vector<std::uint8_t>& bytes)
{
    if (!bytes.empty())
        entries.push_back(ZipFileEntry{.name = std::move(name), .bytes = bytes});
}

void WriteIfGiven(const fs::path& file, const std::vector<std::uint8_t>& bytes)
{
    if (!bytes.empty())
        WriteWholeFile(file, bytes);
}

// The packaged resource archive while the package is written; removed with this object.
class ResourceArchiveFile {
public:
    explicit ResourceArchiveFile(const fs::path& packageFile)
        : m_path(packageFile.string() + ".resources.zip")
    {
    }
    ~ResourceArchiveFile()
    {
        // A destructor must not throw, and without a common area there is no file to remove, so
        // the result is ignored.
        std::error_code ignored;
        fs::remove(m_path, ignored);
    }
    ResourceArchiveFile(const ResourceArchiveFile&) = delete;
    ResourceArchiveFile& operator=(const ResourceArchiveFile&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

} // namespace

void WriteAndroidAppPackage(const fs::path& packageFile, const AppPackageInput& input)
{
    CheckCommonArea(input);
    CheckBackgroundNames(input);
    std::vector<ZipFileEntry> entries;
    if (!input.launchConfiguration.empty())
        entries.push_back(TextEntry("assets/gcode.xml", input.launchConfiguration));
    AddBytes(entries, "assets/flash/1.png", input.splashPicture);
    AddBytes(entries, "assets/flash/1.mp4", input.splashMovie);
    // A bare file name has an empty parent path, for which there is no folder to create.
    if (packageFile.has_parent_path())
        fs::create_directories(packageFile.parent_path());
    // The resource archive is written to a file of its own beside the package and streamed into
    // it, so that no archive of the whole content is ever held in memory.
    const ResourceArchiveFile resources(packageFile);
    // The entry only names the archive's path, so resources has to live until WriteZipArchive has
    // read the file at the end.
    if (!input.commonArea.empty()) {
        WriteZipArchive(resources.path(), FolderEntries(input.commonArea, "common/"));
        // Already compressed inside; stored so that taking it out of the package is a copy.
        entries.push_back(
            ZipFileEntry{.name = kPackagedResourceArchive, .sourceFile = resources.path(), .stored = true});
    }
    for (const auto& [name, bytes] : input.backgrounds)
        AddBytes(entries, std::string(kPackagedCommonPrefix) + "backgrounds/" + name, bytes);
    WriteZipArchive(packageFile, entries);
}

fs::path CommonDataFolder(const EngineHost::DeviceProfile& device)
{
    // Joined as text: a data path of "base" gives "base!/assets/common/", while the path operator
    // would put a separator before the exclamation mark.
    return fs::path(device.dataPath + "!/assets/common/");
}

fs::path AssetsDataFolder(const EngineHost::DeviceProfile& device)
{
    return fs::path(device.dataPath + "!/assets/assets/");
}

void WriteIosDataFolder(const EngineHost::DeviceProfile& device, const AppPackageInput& input)
{
    CheckCommonArea(input);
    CheckBackgroundNames(input);
    const std::string listName = VersionListFileName("ios");
    if (!input.commonArea.empty() && !fs::is_regular_file(input.commonArea / listName))
        throw ReleaseInputError(input.commonArea / listName, "the common area of an iOS app needs its version list");

    const fs::path packaged = device.packagedFolder;
    fs::create_directories(packaged);
    if (!input.launchConfiguration.empty())
        WriteWholeFile(packaged / "gcode.xml", input.launchConfiguration);
    WriteIfGiven(packaged / "flash" / "1.png", input.splashPicture);
    WriteIfGiven(packaged / "flash" / "1.mp4", input.splashMovie);

    const fs::path common = CommonDataFolder(device);
    fs::create_directories(common);
    // Overwriting lets the same folder be written again. Files from an earlier run that are no
    // longer in the common area stay where they are.
    if (!input.commonArea.empty())
        fs::copy(input.commonArea, common, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // Comes after the copy, so a given background wins over a file of the same name in the common
    // area.
    for (const auto& [name, bytes] : input.backgrounds)
        WriteIfGiven(common / "backgrounds" / name, bytes);
    if (input.assetsVersionList)
        WriteVersionList(AssetsDataFolder(device) / listName, *input.assetsVersionList);
}

} // namespace PreUpdateTools
