#pragma once

#include "common/ReplaceFile.h"
#include "common/Sha256.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace GamePreUpdate {

// Runs a piece of a body's file work on another thread, before any work handed over after it.
using WriteBehind = std::function<void(std::function<void()>)>;

// A body on its way to its save path. Reads are gathered into large writes; the save path is
// replaced only by Commit, so an earlier copy stays whole until the new one is complete. One
// thread at a time (the network thread, then whichever concludes it); with a write-behind, a
// full buffer is written elsewhere while the next one fills. Every failure throws FileIoError.
class BodyFile {
public:
    // `expectedSize` only sizes the write buffer; `alreadyWritten` counts bytes the file held
    // before this transfer (a resumed body).
    BodyFile(std::string savePath, std::int64_t expectedSize, std::int64_t alreadyWritten);
    virtual ~BodyFile();
    BodyFile(const BodyFile&) = delete;
    BodyFile& operator=(const BodyFile&) = delete;

    // Full buffers are written through `writeBehind` from now on.
    void WriteBehindWith(WriteBehind writeBehind) { m_writeBehind = std::move(writeBehind); }
    // Every byte written from now on is fed to `hash` as it leaves the buffer (a full buffer on
    // the write-behind's thread), so the thread that writes only copies. `hash` may hold bytes
    // that came before (a resumed body's kept part). A hashed body may have two buffers on
    // their way: each takes longer there, and its transfer would otherwise be held at the
    // hash's pace whenever its bytes come in a burst.
    void HashWith(std::unique_ptr<Tessera::Common::Sha256> hash)
    {
        m_hash = std::move(hash);
        m_hashed = true;
    }
    // As HashWith, from the body's first byte: the hash is made where the first bytes are fed
    // (a file thread, for a body written behind or concluded there) and freed by Digest, so the
    // thread that writes neither makes nor frees it.
    void HashFromTheStart() { m_hashed = true; }
    // Once the whole body was written, with a hash set: the SHA-256 of it. Waits for the write
    // handed over (and throws its failure); nothing may be written afterwards.
    Tessera::Common::Sha256Digest Digest();
    void Write(std::span<const char> bytes);
    // Whether writing `bytes` more would not wait for the writes handed over.
    bool TakesWithoutWaiting(std::size_t bytes);
    // Moves the whole body over the save path; returns the bytes it holds.
    std::int64_t Commit();
    // Bytes the file holds once the buffer is written.
    std::int64_t size() const { return m_size; }

protected:
    // Writes what the buffer holds to the file, after the write handed over, if any.
    void Flush();
    // Waits for the write handed over. Every subclass calls it first in its destruction: the
    // write uses the subclass's file.
    void WaitForWriteBehind() noexcept;
    const std::string& savePath() const { return m_savePath; }
    // Whether Commit put the body in place.
    bool committed() const { return m_committed; }

private:
    // Nothing of the body is in a file yet: it is all in the buffer.
    bool wholeInMemory() const { return m_size == static_cast<std::int64_t>(m_buffered); }
    // A body that never left the buffer (a small file, not resumed) for a save path that is not
    // there yet: created in one piece, without a file of its own on the way. False: not done.
    bool CreatedWhole();

    // Hands the full buffer to the write-behind (or writes it here without one).
    void HandOverBuffer();
    // Waits for the writes handed over and throws their failure.
    void FinishWriteBehind();
    // Buffers that may be on their way to the file at once.
    int BuffersBehind() const { return m_hashed ? 2 : 1; }
    // The hash, made at its first use; only where the bytes are fed.
    Tessera::Common::Sha256& Hash();
    // Feeds `bytes` to the hash when the body is hashed.
    void HashIfHashed(std::span<const char> bytes);

    virtual void WriteOut(const char* data, std::size_t size) = 0;
    virtual void MoveOverSavePath() = 0;

    const std::string m_savePath;
    std::unique_ptr<char[]> m_buffer;
    WriteBehind m_writeBehind;
    std::mutex m_behindLock;
    std::condition_variable m_behindDone;
    std::vector<std::unique_ptr<char[]>> m_spares; // written behind and free again; guarded by m_behindLock
    int m_behind = 0; // buffers on their way; guarded by m_behindLock
    std::exception_ptr m_behindFailure; // guarded by m_behindLock; later writes are skipped
    // Fed in the order of the writes: by the write handed over, else by whoever holds the body
    // once the writes handed over are done.
    std::unique_ptr<Tessera::Common::Sha256> m_hash;
    bool m_hashed = false; // set before the first write

    std::size_t m_capacity = 0;
    std::size_t m_buffered = 0;
    std::size_t m_bufferHashed = 0; // bytes at the buffer's start already fed to m_hash
    std::int64_t m_size = 0;
    bool m_committed = false;
};

// A body written to a new file of a unique name beside the save path.
class ReplacingBodyFile final : public BodyFile {
public:
    ReplacingBodyFile(const std::string& savePath, std::int64_t expectedSize);
    ~ReplacingBodyFile() override;

private:
    void WriteOut(const char* data, std::size_t size) override;
    void MoveOverSavePath() override;

    // Created with the first bytes, so that a small body costs the network thread no file work.
    std::optional<Tessera::Common::ReplacementFile> m_file;
};

} // namespace GamePreUpdate
