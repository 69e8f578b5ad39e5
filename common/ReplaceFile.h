#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace Tessera::Common {

// How far a replacement goes to survive a power cut once it is in place.
enum class Durability {
    None, // rename only: the name may point at an empty file after a crash
    // The content is handed to the disk before the rename, without waiting for it: many files
    // written in a row reach the disk together. Until the owner flushes the file system
    // (SyncFileSystem), a crash may leave a name pointing at an incomplete file, so the owner
    // flushes before it reports the work as done.
    WriteBackStarted,
    Flushed, // the content reaches the disk before the rename
    FlushedWithFolder, // and so does the rename itself, for writes whose order matters
};

// A file written beside its target under a name of its own and moved over the target only when
// complete, so readers see either the earlier content or the whole new one. The temporary name
// is unique (created exclusively), so no file of the folder, whatever its name, is truncated or
// replaced by the write itself; a replacement that is not committed leaves nothing behind.
class ReplacementFile {
public:
    // Creates the temporary file in the target's folder. Throws std::system_error when it cannot
    // be created (a missing or read-only folder, a full device).
    explicit ReplacementFile(std::filesystem::path target);
    // Removes the temporary file unless Commit moved it into place.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Writes straight to the system, one call per piece. Throws std::system_error.
    void Write(const void* data, std::size_t size);
    // Closes the file and renames it over the target, syncing as asked. Throws std::system_error
    // (the target keeps its earlier content, the temporary file is removed); at most once.
    void Commit(Durability durability = Durability::Flushed);

    const std::filesystem::path& target() const { return m_target; }
    const std::filesystem::path& temporaryPath() const { return m_temporary; }

private:
    std::filesystem::path m_target;
    std::filesystem::path m_temporary;
    int m_descriptor = -1;
    bool m_committed = false;
};

// The whole of `bytes` as the new content of `target`, through a ReplacementFile.
void WriteFileReplacing(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
    Durability durability = Durability::Flushed);

// Creates `target`, which does not exist yet, holding the whole of `bytes`: the content goes to an
// unnamed file of the target's folder that gets the target's name once whole, so readers never
// see it part-written, a new file costs its folder one entry instead of a temporary name and a
// rename, and a crash leaves nothing behind. False, with nothing written, when a file has that
// name or the file system cannot do it (then replace the target another way). Throws
// std::system_error when writing fails.
bool CreateFileWhole(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
    Durability durability = Durability::Flushed);

// Removes the temporaries that ReplacementFile leaves directly inside `folder` when the process
// dies before committing (a power cut, a kill). Only names of the helper's own pattern are
// touched; call it before anything in the process writes there. Returns how many were removed;
// a folder that does not exist has none.
std::size_t RemoveStaleTemporaries(const std::filesystem::path& folder);

// Asks the system to start writing `size` bytes of an open file from `offset` to the disk now,
// without waiting for it, so that a later flush finds little left to do. Only a hint: a system
// without it writes back in its own time.
void StartWriteBack(int descriptor, std::int64_t offset, std::int64_t size);

// Flush what the system holds of a file, or of a folder's entries, to the disk. Throw
// std::system_error.
void SyncFile(const std::filesystem::path& path);
void SyncFolder(const std::filesystem::path& path);
// Flushes everything written to the file system that holds `folder`: one call after many
// replacements made with Durability::None or WriteBackStarted, where a sync per file would cost more than the
// writes themselves.
void SyncFileSystem(const std::filesystem::path& folder);

} // namespace Tessera::Common
