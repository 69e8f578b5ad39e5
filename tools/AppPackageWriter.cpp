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
    for (const auto& [name, bytes] : input.backgrounds)
        if (name.find('/') != std::string::npos || !VersionListNameProblem(name).empty())
            throw ReleaseInputError("backgrounds/" + name, "not a plain file name");
}

void CheckCommonArea(const AppPackageInput& input)
{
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
    if (!input.commonArea.empty()) {
        // Already compressed inside; stored so that taking it out of the package is a copy.
        entries.push_back(ZipFileEntry{.name = kPackagedResourceArchive,
                                       .bytes = ZipArchiveBytes(FolderEntries(input.commonArea, "common/")),
                                       .stored = true});
    }
    for (const auto& [name, bytes] : input.backgrounds)
        AddBytes(entries, std::string(kPackagedCommonPrefix) + "backgrounds/" + name, bytes);
    if (packageFile.has_parent_path())
        fs::create_directories(packageFile.parent_path());
    WriteZipArchive(packageFile, entries);
}

fs::path CommonDataFolder(const EngineHost::DeviceProfile& device)
{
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
    if (!input.commonArea.empty())
        fs::copy(input.commonArea, common, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (const auto& [name, bytes] : input.backgrounds)
        WriteIfGiven(common / "backgrounds" / name, bytes);
    if (input.assetsVersionList)
        WriteVersionList(AssetsDataFolder(device) / listName, *input.assetsVersionList);
}

} // namespace PreUpdateTools
