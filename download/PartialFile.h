#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace GamePreUpdate {

// A body on its way to `savePath`: written to a file beside it and moved over it only by
// Commit, so an earlier copy stays whole until the new one is complete. Worker thread only.
class PartialFile {
public:
    // Creates (or truncates) the file beside `savePath`. Throws FileIoError.
    explicit PartialFile(std::string savePath);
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
    void CloseOrThrow();

    std::string m_savePath;
    std::string m_partialPath;
    std::FILE* m_file = nullptr;
    std::int64_t m_written = 0;
    bool m_committed = false;
};

} // namespace GamePreUpdate
