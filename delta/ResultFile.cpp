#include "delta/ResultFile.h"

#include "delta/PatchError.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace Tessera::Delta {
namespace {

std::uint64_t PageSize()
{
    static const auto size = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

} // namespace

ResultFile::ResultFile(std::filesystem::path path, std::uint64_t size, bool startWriteBack)
    : m_path(std::move(path))
    , m_size(size)
    , m_startWriteBack(startWriteBack)
    , m_descriptor(::open(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644))
{
    static_assert(kPieceBytes % (64 << 10) == 0, "pieces are whole pages");
    if (m_descriptor < 0)
        throw PatchError(PatchProblem::WriteFailed, "cannot create " + m_path.string() + ": " + std::strerror(errno));
    if (size == 0)
        return;
    // Address space only: pages come as the decoder writes, and no more than a few pieces' worth.
    m_roomBytes = (size + PageSize() - 1) / PageSize() * PageSize();
    void* room =
        ::mmap(nullptr, m_roomBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) {
        const int error = errno;
        ::close(m_descriptor);
        ::unlink(m_path.c_str());
        m_descriptor = -1;
        throw PatchError(PatchProblem::WriteFailed,
            "no room in memory for the " + std::to_string(size) + " bytes of " + m_path.string() + ": " +
                std::strerror(error));
    }
    m_room = static_cast<std::uint8_t*>(room);
}

ResultFile::~ResultFile()
{
    ReleaseRoom();
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    if (!m_kept)
        ::unlink(m_path.c_str());
}

void ResultFile::ReleaseRoom()
{
    if (m_room && m_holeBytes == 0) {
        ::munmap(m_room, m_roomBytes);
    } else if (m_room) {
        if (m_holeAt > 0)
            ::munmap(m_room, m_holeAt);
        if (m_holeAt + m_holeBytes < m_roomBytes)
            ::munmap(m_room + m_holeAt + m_holeBytes, m_roomBytes - m_holeAt - m_holeBytes);
    }
    m_room = nullptr;
}

void ResultFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::pwrite(m_descriptor, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            Fail("cannot write", written < 0 ? errno : ENOSPC);
        bytes = bytes.subspan(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
}

// The written piece of the room at `offset`: the file's view of the same bytes takes the place
// of its pages, which go back to the system; the patch may still refer back to it. (Moving the
// pages ahead to be written again would save their zeroing, but a move that fails part way
// leaves a hole where the next mapping of the process may land.)
void ResultFile::HandOn(std::uint64_t offset, std::uint64_t length)
{
    if (::mmap(m_room + offset, length, PROT_READ, MAP_SHARED | MAP_FIXED, m_descriptor, static_cast<off_t>(offset)) ==
        MAP_FAILED) {
        // The piece may be unmapped now, and another mapping of the process land there: the
        // room is let go around it, and the decoder stops with the failure.
        const int error = errno;
        m_holeAt = offset;
        m_holeBytes = length;
        Fail("cannot map the written result of", error);
    }
}

void ResultFile::Made(std::uint64_t end)
{
    if (!m_room)
        return;
    // Whole pieces only, but never the one the decoder may still be writing into.
    const std::uint64_t finished = end / kPieceBytes * kPieceBytes;
    if (finished <= m_written)
        return;
    for (; m_written < finished; m_written += kPieceBytes) {
        WriteAt(m_written, {m_room + m_written, kPieceBytes});
        HandOn(m_written, kPieceBytes);
    }
}

void ResultFile::Keep(bool flush)
{
    if (m_room) {
        WriteAt(m_written, {m_room + m_written, m_size - m_written});
        m_written = m_size;
        ReleaseRoom();
    }
    if (flush && ::fsync(m_descriptor) != 0)
        Fail("cannot flush", errno);
#ifdef __linux__
    // Once for the whole file, as a downloaded file is: asking per piece would hold the decoder
    // up whenever the disk's queue is full.
    if (m_startWriteBack)
        ::sync_file_range(m_descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    const int descriptor = m_descriptor;
    m_descriptor = -1;
    if (::close(descriptor) != 0)
        Fail("cannot close", errno);
    m_kept = true;
}

void ResultFile::Fail(const std::string& what, int error) const
{
    throw PatchError(
        PatchProblem::WriteFailed, what + " " + m_path.string() + ": " + std::strerror(error ? error : ENOSPC));
}

} // namespace Tessera::Delta
