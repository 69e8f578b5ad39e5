/*
 * Reads exact byte counts from a descriptor that the object owns from construction to destruction.
 * ReadWholeFile sizes its buffer first and then has ReadExactly fill it.
 */
#include "common/InputFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace Tessera::Common {

InputFile::InputFile(std::string path)
    : m_path(std::move(path))
    , m_descriptor(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC))
{
    // Throwing here skips the destructor, so close is not called on -1.
    if (m_descriptor < 0)
        throw std::runtime_error("cannot open " + m_path + " for reading: " + std::strerror(errno));
}

InputFile::~InputFile() { ::close(m_descriptor); }

void InputFile::ReadExactly(void* into, std::uint64_t length)
{
    auto* bytes = static_cast<std::uint8_t*>(into);
    std::uint64_t got = 0;
    while (got < length) {
        // One read may deliver less than asked, so the loop continues at `got`; a signal's
        // interruption is simply retried.
        const ssize_t count = ::read(m_descriptor, bytes + got, length - got);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw std::runtime_error("cannot read " + m_path + ": " + std::strerror(errno));
        if (count == 0)
            throw std::runtime_error(
                "read " + std::to_string(got) + " of " + std::to_string(length) + " bytes of " + m_path);
        got += static_cast<std::uint64_t>(count);
    }
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path)
{
    InputFile in(path);
    // A file that shrinks after this size is taken makes ReadExactly throw; bytes appended later
    // are left out.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::filesystem::file_size(path)));
    in.ReadExactly(bytes.data(), bytes.size());
    return bytes;
}

} // namespace Tessera::Common
