/*
 * Reads and writes whole files for the release tools; both writers end in the byte version, which
 * leaves the replacement itself to the shared helper.
 */
#include "tools/FileOutput.h"

#include "common/ReplaceFile.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace PreUpdateTools {

namespace fs = std::filesystem;

void WriteWholeFile(const fs::path& file, std::span<const std::uint8_t> bytes)
{
    // A bare file name has an empty parent path, which names no folder to create.
    if (file.has_parent_path())
        fs::create_directories(file.parent_path());
    // A release is published once it is whole; the folder's own order needs no flush.
    Tessera::Common::WriteFileReplacing(file, bytes, Tessera::Common::Durability::Flushed);
}

void WriteWholeFile(const fs::path& file, std::string_view text)
{
    // The characters go out as they are, without a terminator or newline translation.
    WriteWholeFile(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::vector<std::uint8_t> ReadWholeFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
    return bytes;
}

} // namespace PreUpdateTools
