#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Tessera::Common {

// A file opened for reading whole pieces, close-on-exec so a restarted program image never
// inherits it.
class InputFile {
public:
    // Throws std::runtime_error ("cannot open <path> for reading").
    explicit InputFile(std::string path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Exactly `length` bytes from the current position; throws std::runtime_error when the file
    // ends first or cannot be read.
    void ReadExactly(void* into, std::uint64_t length);

private:
    std::string m_path;
    int m_descriptor = -1;
};

// The whole content of the file at `path`, read through an InputFile. Throws std::runtime_error
// or std::filesystem::filesystem_error.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);

} // namespace Tessera::Common
