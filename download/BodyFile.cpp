#include "download/BodyFile.h"

#include "download/TransferErrors.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

namespace GamePreUpdate {
namespace {

// The largest write buffer (two, when one is written behind); a smaller file gets one of its
// own size, so it is written at once.
constexpr std::int64_t kMaxBuffer = 512 * 1024;

} // namespace

BodyFile::BodyFile(std::string savePath, std::int64_t expectedSize, std::int64_t alreadyWritten)
    : m_savePath(std::move(savePath))
    , m_capacity(static_cast<std::size_t>(std::clamp<std::int64_t>(expectedSize - alreadyWritten, 1, kMaxBuffer)))
    , m_size(alreadyWritten)
{
    m_buffer = std::make_unique_for_overwrite<char[]>(m_capacity);
}

BodyFile::~BodyFile() = default;

void BodyFile::Write(std::span<const char> bytes)
{
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    m_size += static_cast<std::int64_t>(size);
    while (size > 0) {
        // A full buffer is written only when more comes: a body that fits it stays whole in memory.
        if (m_buffered == m_capacity)
            HandOverBuffer();
        const std::size_t take = std::min(m_capacity - m_buffered, size);
        std::memcpy(m_buffer.get() + m_buffered, data, take);
        m_buffered += take;
        data += take;
        size -= take;
    }
}

bool BodyFile::TakesWithoutWaiting(std::size_t bytes)
{
    if (!m_writeBehind || m_buffered + bytes <= m_capacity)
        return true;
    // Each buffer filled up and more to come is handed over.
    const auto handOvers = static_cast<int>((m_buffered + bytes - 1) / m_capacity);
    if (handOvers > BuffersBehind())
        return true; // never without waiting: waiting is all there is
    std::lock_guard lock(m_behindLock);
    return m_behind + handOvers <= BuffersBehind() || m_behindFailure;
}

void BodyFile::HandOverBuffer()
{
    if (!m_writeBehind) {
        Flush();
        return;
    }
    std::unique_ptr<char[]> next;
    {
        std::unique_lock lock(m_behindLock);
        m_behindDone.wait(lock, [this] { return m_behind < BuffersBehind() || m_behindFailure; });
        if (m_behindFailure)
            std::rethrow_exception(std::exchange(m_behindFailure, nullptr));
        if (!m_spares.empty()) {
            next = std::move(m_spares.back());
            m_spares.pop_back();
        }
    }
    if (!next)
        next = std::make_unique_for_overwrite<char[]>(m_capacity);
    std::swap(m_buffer, next);
    const std::size_t count = m_buffered;
    m_buffered = 0;
    m_bufferHashed = 0;
    {
        std::lock_guard lock(m_behindLock);
        ++m_behind;
    }
    // The task owns the buffer until it hands it back as a spare.
    char* const data = next.release();
    const auto write = [this, data, count] {
        std::unique_ptr<char[]> written(data);
        std::exception_ptr failure;
        bool failedBefore = false;
        {
            std::lock_guard lock(m_behindLock);
            failedBefore = m_behindFailure != nullptr;
        }
        try {
            if (!failedBefore) {
                HashIfHashed(std::span<const char>(written.get(), count));
                WriteOut(written.get(), count);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // Told under the lock: the waiting thread may destroy the body once it sees the end.
        std::lock_guard lock(m_behindLock);
        if (failure && !m_behindFailure)
            m_behindFailure = failure;
        m_spares.push_back(std::move(written));
        --m_behind;
        m_behindDone.notify_all();
    };
    try {
        m_writeBehind(write);
    } catch (...) {
        delete[] data; // nothing was handed over
        std::lock_guard lock(m_behindLock);
        --m_behind;
        throw;
    }
}

void BodyFile::WaitForWriteBehind() noexcept
{
    std::unique_lock lock(m_behindLock);
    m_behindDone.wait(lock, [this] { return m_behind == 0; });
}

void BodyFile::FinishWriteBehind()
{
    std::unique_lock lock(m_behindLock);
    m_behindDone.wait(lock, [this] { return m_behind == 0; });
    if (m_behindFailure)
        std::rethrow_exception(std::exchange(m_behindFailure, nullptr));
}

void BodyFile::Flush()
{
    FinishWriteBehind();
    if (m_buffered == 0)
        return;
    const std::size_t count = m_buffered;
    HashIfHashed(std::span<const char>(m_buffer.get() + m_bufferHashed, count - m_bufferHashed));
    m_buffered = 0;
    m_bufferHashed = 0;
    WriteOut(m_buffer.get(), count);
}

Tessera::Common::Sha256& BodyFile::Hash()
{
    if (!m_hash)
        m_hash = std::make_unique<Tessera::Common::Sha256>();
    return *m_hash;
}

void BodyFile::HashIfHashed(std::span<const char> bytes)
{
    if (m_hashed)
        Hash().Update(bytes);
}

Tessera::Common::Sha256Digest BodyFile::Digest()
{
    FinishWriteBehind();
    Hash().Update(std::span<const char>(m_buffer.get() + m_bufferHashed, m_buffered - m_bufferHashed));
    m_bufferHashed = m_buffered;
    const auto digest = m_hash->Finish();
    m_hash.reset(); // freed here, beside the hashing, not where the body is freed
    return digest;
}

std::int64_t BodyFile::Commit()
{
    if (!wholeInMemory() || !CreatedWhole()) {
        Flush();
        MoveOverSavePath();
    }
    m_committed = true;
    return m_size;
}

bool BodyFile::CreatedWhole()
{
    try {
        // A lost download is fetched again; syncing every file would cost more than it saves.
        // Its write-back starts now, so the one flush at the update's end has little left to do.
        if (!Tessera::Common::CreateFileWhole(m_savePath,
                {reinterpret_cast<const std::uint8_t*>(m_buffer.get()), m_buffered},
                Tessera::Common::Durability::WriteBackStarted))
            return false;
    } catch (const std::system_error& e) {
        throw FileIoError(e.what());
    }
    m_buffered = 0;
    m_bufferHashed = 0;
    return true;
}

ReplacingBodyFile::ReplacingBodyFile(const std::string& savePath, std::int64_t expectedSize)
    : BodyFile(savePath, expectedSize, 0)
{
}

ReplacingBodyFile::~ReplacingBodyFile() { WaitForWriteBehind(); }

void ReplacingBodyFile::WriteOut(const char* data, std::size_t size)
{
    try {
        if (!m_file)
            m_file.emplace(savePath());
        m_file->Write(data, size);
    } catch (const std::system_error& e) {
        throw FileIoError(e.what());
    }
}

void ReplacingBodyFile::MoveOverSavePath()
{
    try {
        if (!m_file)
            m_file.emplace(savePath());
        // A lost download is fetched again; syncing every file would cost more than it saves.
        // Its write-back starts now, so the one flush at the update's end has little left to do.
        m_file->Commit(Tessera::Common::Durability::WriteBackStarted);
    } catch (const std::system_error& e) {
        throw FileIoError(e.what());
    }
}

} // namespace GamePreUpdate
