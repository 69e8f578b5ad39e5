#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

namespace Tessera::GameAssets {

// A file being written by an extraction job: created (or truncated) at construction. Writes go
// straight to the system, one call per piece, so the caller decides the size of the pieces.
class OutputFile {
public:
    // Throws std::system_error when the file cannot be created.
    explicit OutputFile(const std::filesystem::path& path);
    // Closes a file that Close() did not; errors then are not reported (the failure that ended
    // the write already is).
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Throws std::system_error when the bytes cannot be written.
    void Write(std::span<const std::byte> bytes);
    // Throws std::system_error when the file cannot be closed (the last bytes may be lost).
    void Close();

private:
    [[noreturn]] void Fail(const char* what) const;

    int m_fd = -1;
    std::string m_path;
};

} // namespace Tessera::GameAssets
