/*
 * Puts files in place so that a reader finds a complete file under the target name.
 * ReplacementFile writes to a temporary beside the target and Commit renames it over;
 * CreateFileWhole instead fills an unnamed file and links it to a name that must be free. Both
 * flush the content before it gets its name, and the folder afterwards if asked. Temporaries that
 * a killed process leaves behind are recognised by their name and removed by
 * RemoveStaleTemporaries.
 */
#include "common/ReplaceFile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tessera::Common {
namespace {

[[noreturn]] void Fail(int error, const std::string& what, const std::filesystem::path& path)
{
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

// ".<name>.<16 hex digits>.tmp"; the name is cut so the whole stays within a name's limit.
std::string TemporaryName(const std::filesystem::path& target)
{
    // The longest result is 1 + 200 + 1 + 16 + 4 = 222 bytes, under the usual limit of 255.
    static constexpr std::size_t kKeptNameBytes = 200;
    // One generator per thread, so concurrent writers need no lock.
    thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = "." + target.filename().string().substr(0, kKeptNameBytes) + ".";
    std::uint64_t bits = random();
    for (int digit = 0; digit < 16; ++digit, bits >>= 4)
        name += kHex[bits & 0xF];
    return name + ".tmp";
}

// The shape TemporaryName gives: "." + name + "." + 16 hex digits + ".tmp".
bool IsTemporaryName(const std::string& name)
{
    static constexpr std::size_t kDigits = 16;
    static constexpr std::string_view kEnd = ".tmp";
    if (name.size() < 1 + 1 + kDigits + kEnd.size() || name.front() != '.' || !name.ends_with(kEnd))
        return false;
    // Index of the first hex digit. ".list.json." plus 16 digits and ".tmp" is 31 long, so the
    // digits start at 11 and the dot is at 10.
    const std::size_t digits = name.size() - kEnd.size() - kDigits;
    if (name[digits - 1] != '.')
        return false;
    for (std::size_t i = digits; i < digits + kDigits; ++i) {
        // Upper case is refused because TemporaryName writes only lower-case digits.
        if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
            return false;
    }
    return true;
}

int OpenForSync(const std::filesystem::path& path, int flags)
{
    const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC);
    if (descriptor < 0)
        Fail(errno, "cannot open", path);
    return descriptor;
}

void SyncDescriptor(int descriptor, const std::filesystem::path& path)
{
    // Closes the descriptor only on failure, since the throw would leak it; after success the
    // caller still has to. The error is saved first because close may overwrite errno.
    if (::fsync(descriptor) != 0) {
        const int error = errno;
        ::close(descriptor);
        Fail(error, "cannot flush", path);
    }
}

void WriteAll(int descriptor, const std::uint8_t* bytes, std::size_t size, const std::filesystem::path& path)
{
    // write may take only part of the bytes, so the rest is offered again until none is left.
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno, "cannot write", path);
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Hands the content to the disk as `durability` asks, before the file gets its name.
void SyncContent(int descriptor, Durability durability, const std::filesystem::path& path)
{
    // Starting write-back neither waits nor reports an error; every level other than None waits
    // for fsync and throws if it fails.
    if (durability == Durability::WriteBackStarted)
        StartWriteBack(descriptor, 0, 0);
    else if (durability != Durability::None && ::fsync(descriptor) != 0)
        Fail(errno, "cannot flush", path);
}

std::filesystem::path FolderOf(const std::filesystem::path& target)
{
    // A bare name such as "a.txt" has an empty parent, which cannot be opened as a folder.
    return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

} // namespace

ReplacementFile::ReplacementFile(std::filesystem::path target)
    : m_target(std::move(target))
{
    if (!m_target.has_filename())
        Fail(EISDIR, "cannot replace", m_target);
    const std::filesystem::path folder = m_target.parent_path();
    // Only a name collision is worth another random name; any other error would recur and is
    // thrown at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_temporary = folder / TemporaryName(m_target);
        // O_EXCL: never open what is already there, a link included.
        m_descriptor = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_descriptor >= 0)
            return;
        if (errno != EEXIST)
            Fail(errno, "cannot create a file beside", m_target);
    }
    Fail(EEXIST, "cannot find a free temporary name beside", m_target);
}

// Without a successful Commit the temporary is deleted and the target keeps its old content.
ReplacementFile::~ReplacementFile()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    if (!m_committed)
        ::unlink(m_temporary.c_str());
}

void ReplacementFile::Write(const void* data, std::size_t size)
{
    if (m_descriptor < 0)
        Fail(EBADF, "cannot write after closing", m_temporary);
    WriteAll(m_descriptor, static_cast<const std::uint8_t*>(data), size, m_temporary);
}

void ReplacementFile::Commit(Durability durability)
{
    if (m_descriptor < 0)
        Fail(EBADF, "cannot commit twice", m_temporary);
    // Flushed before the rename; otherwise a crash could leave the target's name on content that
    // never reached the disk.
    SyncContent(m_descriptor, durability, m_temporary);
    // The name must still be ours: a file moved over it meanwhile would be renamed in our place.
    struct stat opened { };
    struct stat named { };
    if (::fstat(m_descriptor, &opened) != 0)
        Fail(errno, "cannot inspect", m_temporary);
    // Forgotten before close, even if that fails: the number may be reused, and the destructor
    // must not close someone else's descriptor.
    const int descriptor = m_descriptor;
    m_descriptor = -1;
    if (::close(descriptor) != 0)
        Fail(errno, "cannot close", m_temporary);
    // lstat looks at a link itself, so a link put at this name is not mistaken for the file it
    // points to.
    if (::lstat(m_temporary.c_str(), &named) != 0)
        Fail(errno, "cannot inspect", m_temporary);
    // Device and inode together identify a file, whatever its name.
    if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        m_committed = true; // the file at that name is not ours to remove
        Fail(EEXIST, "the temporary file was replaced:", m_temporary);
    }
    // The temporary lies in the target's folder, so the rename replaces the old file in one step
    // and readers see either the old or the new one.
    if (std::rename(m_temporary.c_str(), m_target.c_str()) != 0)
        Fail(errno, "cannot move into place", m_target);
    // Set before the folder is flushed: if that throws, the new file is already in place and no
    // temporary remains to remove.
    m_committed = true;
    if (durability == Durability::FlushedWithFolder)
        SyncFolder(FolderOf(m_target));
}

void WriteFileReplacing(const std::filesystem::path& target, std::span<const std::uint8_t> bytes, Durability durability)
{
    ReplacementFile file(target);
    file.Write(bytes.data(), bytes.size());
    file.Commit(durability);
}

// False means that no file was created this way and the caller may take another; a failed write or
// flush throws instead.
bool CreateFileWhole(const std::filesystem::path& target, std::span<const std::uint8_t> bytes, Durability durability)
{
#if defined(__linux__) && defined(O_TMPFILE)
    // The look-up the link needs anyway; an existing name costs no unnamed file.
    struct stat existing { };
    // A dangling link also counts as an existing name, because lstat does not follow it.
    if (::lstat(target.c_str(), &existing) == 0 || errno != ENOENT)
        return false;
    const int descriptor = ::open(FolderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return false; // a missing folder is reported by the named path
    // Closes on every return and throw; an unnamed file that was never linked vanishes with its
    // descriptor.
    struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};
    WriteAll(descriptor, bytes.data(), bytes.size(), target);
    SyncContent(descriptor, durability, target);
    // Naming the file through its descriptor's entry needs no privilege; it never replaces a name.
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return false; // the name is taken, or no /proc
    if (durability == Durability::FlushedWithFolder)
        SyncFolder(FolderOf(target));
    return true;
#else
    (void)target;
    (void)bytes;
    (void)durability;
    return false;
#endif
}

// Looks at this folder only, not below it; a missing folder gives 0. Temporaries of a
// ReplacementFile still being written match too, so call it only when nothing is writing here.
std::size_t RemoveStaleTemporaries(const std::filesystem::path& folder)
{
    std::size_t removed = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code ignored;
        if (IsTemporaryName(entry->path().filename().string()) && entry->is_regular_file(ignored) &&
            std::filesystem::remove(entry->path(), ignored))
            ++removed;
    }
    return removed;
}

// Only asks the kernel to begin writing dirty pages; it gives no durability, and outside Linux it
// does nothing.
void StartWriteBack(int descriptor, std::int64_t offset, std::int64_t size)
{
#ifdef __linux__
    // Size 0: to the file's end.
    ::sync_file_range(descriptor, offset, size, SYNC_FILE_RANGE_WRITE);
#else
    (void)descriptor;
    (void)offset;
    (void)size;
#endif
}

void SyncFile(const std::filesystem::path& path)
{
    const int descriptor = OpenForSync(path, O_RDONLY);
    SyncDescriptor(descriptor, path);
    ::close(descriptor);
}

// Makes creations and renames in the folder durable, which flushing the file itself does not
// promise.
void SyncFolder(const std::filesystem::path& path)
{
    const int descriptor = OpenForSync(path, O_RDONLY | O_DIRECTORY);
    SyncDescriptor(descriptor, path);
    ::close(descriptor);
}

// One syncfs call covers everything on the file system that holds `folder`, including unrelated
// files, so it can replace many single flushes but may wait for others' data.
void SyncFileSystem(const std::filesystem::path& folder)
{
    const int descriptor = OpenForSync(folder, O_RDONLY | O_DIRECTORY);
    if (::syncfs(descriptor) != 0) {
        const int error = errno;
        ::close(descriptor);
        Fail(error, "cannot flush the file system of", folder);
    }
    ::close(descriptor);
}

} // namespace Tessera::Common
