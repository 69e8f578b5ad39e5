#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace GamePreUpdate {

// A body on its way to `savePath`: written to a file beside it and moved over it only by
// Commit, so an earlier copy stays whole until the new one is complete. Worker thread only.
class PartialFile {
public:
    // Creates (or truncates) the file beside `savePath`; `expectedSize` only sizes the write
    // buffer. Throws FileIoError.
    PartialFile(std::string savePath, std::int64_t expectedSize);
    // Removes the file unless it was committed.
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // Throws FileIoError.
    void Write(std::span<const char> bytes);
    // Closes the file and moves it over `savePath`; returns the bytes it holds. Throws FileIoError.
    std::int64_t Commit();

    const std::string& partialPath() const { return m_partialPath; }
    static std::string PartialPathFor(const std::string& savePath);

private:
    void Flush();
    void WriteAll(const char* data, std::size_t size);
    void CloseOrThrow();

    std::string m_savePath;
    std::string m_partialPath;
    int m_descriptor = -1;
    // Reads are gathered into large writes.
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_capacity = 0;
    std::size_t m_buffered = 0;
    std::int64_t m_written = 0; // bytes handed to Write
    bool m_committed = false;
};

} // namespace GamePreUpdate
