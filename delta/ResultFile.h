#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace Tessera::Delta {

// The new file an apply writes, created exclusively (never an existing file) and removed unless
// kept, with a room of the whole result's size for the decoder to make the result in place: it
// then needs no window of its own, since the room is where a patch refers back to. Only the last
// few megabytes of the room are memory: each finished piece is written to the file and the
// file's own pages (page cache, read only where the patch refers back) take its place.
class ResultFile {
public:
    // The room is handed on in pieces of this size.
    static constexpr std::uint64_t kPieceBytes = 2ull << 20;
    // The memory a room holds at most: the pieces not yet written and what one call of the
    // decoder makes beyond them, with room to spare.
    static constexpr std::uint64_t kRoomMemoryBytes = 4 * kPieceBytes;

    // Creates `path` for a result of `size` bytes; `startWriteBack` hands the kept file to the
    // disk without waiting. Throws PatchError(WriteFailed) when it cannot be created, or no
    // address space is left for the room.
    ResultFile(std::filesystem::path path, std::uint64_t size, bool startWriteBack);
    // Removes the file unless Keep succeeded.
    ~ResultFile();
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    // The room for the whole result (empty for an empty result).
    std::span<std::uint8_t> room() const { return {m_room, m_size}; }
    // The room's bytes before `end` are final: whole pieces among them are written to the file.
    // Throws PatchError(WriteFailed) (a full disk, say).
    void Made(std::uint64_t end);
    // Writes what the room holds still, closes the file, flushed to the disk first when `flush`.
    // Throws PatchError(WriteFailed).
    void Keep(bool flush);

private:
    [[noreturn]] void Fail(const std::string& what, int error) const;
    void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    void HandOn(std::uint64_t offset, std::uint64_t length);
    void ReleaseRoom();

    std::filesystem::path m_path;
    std::uint64_t m_size = 0;
    bool m_startWriteBack = false;
    int m_descriptor = -1;
    std::uint8_t* m_room = nullptr;
    std::uint64_t m_roomBytes = 0; // m_size rounded up to whole pages
    std::uint64_t m_written = 0; // the file holds the result's bytes before this
    std::uint64_t m_holeAt = 0, m_holeBytes = 0; // a piece of the room that may be another's now
    bool m_kept = false;
};

} // namespace Tessera::Delta
