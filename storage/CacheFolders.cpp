#include "storage/CacheFolders.h"

#include "engine/Device.h"
#include "engine/Log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace GameAsset {
namespace {

namespace fs = std::filesystem;

// The path without "." and "..", and without a trailing separator.
fs::path Normal(const fs::path& path)
{
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

// `path` relative to the writable folder, when it lies strictly inside it.
std::optional<fs::path> InsideWritableFolder(const fs::path& path)
{
    const std::string& writable = EngineHost::Device::Profile().writableFolder;
    if (writable.empty())
        return std::nullopt;
    const fs::path relative = path.lexically_relative(Normal(writable));
    if (relative.empty() || relative == "." || *relative.begin() == "..")
        return std::nullopt;
    return relative;
}

[[noreturn]] void Fail(const fs::path& path, int error, const char* what)
{
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Removes the link at `path`; another thread may have replaced it already.
void RemoveLink(const fs::path& path)
{
    EngineHost::Log::Error(
        "a link was where the cache folder " + path.string() + " should be; removed, and replaced by a folder");
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        Fail(path, errno, "cannot remove the link");
}

// Makes one folder whose parent is a real folder.
void MakeFolder(const fs::path& path)
{
    if (::mkdir(path.c_str(), 0777) == 0)
        return;
    const int error = errno;
    struct stat status { };
    // Made meanwhile by another thread: fine when it is a real folder.
    if (error == EEXIST && ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return;
    Fail(path, error, "cannot create the folder");
}

} // namespace

void CreateFoldersWithoutLinks(const fs::path& folder)
{
    const fs::path target = Normal(folder);
    const auto relative = InsideWritableFolder(target);
    if (!relative) {
        if (!fs::is_directory(target))
            fs::create_directories(target);
        return;
    }
    fs::path at = Normal(EngineHost::Device::Profile().writableFolder);
    if (!fs::is_directory(at))
        fs::create_directories(at); // the app's own folder, made as the platform would
    for (const fs::path& part : *relative) {
        at /= part;
        struct stat status { };
        if (::lstat(at.c_str(), &status) != 0) {
            if (errno != ENOENT)
                Fail(at, errno, "cannot inspect the folder");
            MakeFolder(at);
        } else if (S_ISLNK(status.st_mode)) {
            RemoveLink(at);
            MakeFolder(at);
        } else if (!S_ISDIR(status.st_mode)) {
            Fail(at, ENOTDIR, "cannot create the folder");
        }
    }
}

void RemoveWithoutFollowing(const fs::path& path, std::error_code& error)
{
    error.clear();
    const fs::path target = Normal(path);
    if (const auto relative = InsideWritableFolder(target)) {
        fs::path at = Normal(EngineHost::Device::Profile().writableFolder);
        for (auto part = relative->begin(); part != relative->end(); ++part) {
            at /= *part;
            if (at == target)
                break;
            struct stat status { };
            if (::lstat(at.c_str(), &status) != 0)
                return; // nothing there, so nothing below it either
            if (S_ISLNK(status.st_mode)) {
                EngineHost::Log::Error("a link was where the cache folder " + at.string() + " should be; removed");
                if (::unlink(at.c_str()) != 0 && errno != ENOENT)
                    error = std::error_code(errno, std::generic_category());
                return;
            }
        }
    }
    struct stat status { };
    if (::lstat(target.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
        EngineHost::Log::Error("a link was where the cache folder " + target.string() + " should be; removed");
    // Without a trailing separator remove_all takes a link at the path for what it is.
    fs::remove_all(target, error);
}

} // namespace GameAsset
