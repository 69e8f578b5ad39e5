#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

namespace Tessera::GameAssets {

// A file being written by an extraction job: created (or truncated) at construction, written
// through a caller-owned buffer so that one buffer serves every file of a job.
class OutputFile {
public:
    // Throws std::system_error when the file cannot be created.
    OutputFile(const std::filesystem::path& path, std::span<char> writeBuffer);
    // Closes a file that Close() did not; errors then are not reported (the failure that ended
    // the write already is).
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Each throws std::system_error when the bytes cannot be written.
    void Write(std::span<const std::byte> bytes);
    void Flush();
    void Close();

private:
    [[noreturn]] void Fail(const char* what) const;

    std::FILE* m_file = nullptr;
    std::string m_path;
};

} // namespace Tessera::GameAssets
