/*
 * Turns command-line input into checked values and makes foreign names printable. Bad input ends
 * in a UsageError whose text names the path or the option value, so callers get either a complete
 * result or an exception.
 */
#include "host/HostFiles.h"

#include "host/Console.h"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <system_error>

namespace PreUpdateHost {

std::vector<std::uint8_t> ReadInputFile(const std::filesystem::path& path, std::uint64_t maximumBytes)
{
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status))
        throw UsageError(fmt::format("{}: no such file", path.string()));
    if (!std::filesystem::is_regular_file(status))
        throw UsageError(fmt::format("{}: not a regular file", path.string()));
    const std::uint64_t size = std::filesystem::file_size(path, error);
    if (error)
        throw UsageError(fmt::format("{}: {}", path.string(), error.message()));
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    if (size > maximumBytes)
        throw UsageError(fmt::format(
            "{}: {} bytes, larger than any such file can be ({} bytes)", path.string(), size, maximumBytes));

    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw UsageError(fmt::format("{}: cannot open: {}", path.string(), std::strerror(errno)));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that shrinks between the size query and the read gives fewer bytes than expected, and
    // a partial buffer is not returned.
    if (static_cast<std::uint64_t>(in.gcount()) != size)
        throw UsageError(fmt::format("{}: read {} of {} bytes", path.string(), in.gcount(), size));
    return bytes;
}

std::uint8_t KeyByteOption(const std::optional<std::string>& text, std::uint32_t buildDefault)
{
    if (!text)
        return static_cast<std::uint8_t>(buildDefault & 0xFF);
    std::string_view digits = *text;
    int base = 10;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
        base = 16;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // from_chars stops at the first character that is not a digit of the base, so the end must be
    // reached: "12z" is refused, as are a bare "0x" and numbers over 32 bits. "0x1FF" is accepted
    // and gives 0xFF, "300" gives 44.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        throw UsageError(
            fmt::format("--xor-key: '{}' is not a 32-bit number (decimal, or hexadecimal with 0x)", *text));
    return static_cast<std::uint8_t>(value & 0xFF);
}

std::string PrintableName(std::string_view name)
{
    std::string printable;
    printable.reserve(name.size());
    for (char c : name) {
        // As unsigned values, the bytes of UTF-8 text lie above 0x7F and pass unchanged; a signed
        // char would make them negative and have them escaped. A newline becomes \x0a.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '\\')
            printable += fmt::format("\\x{:02x}", byte);
        else
            printable += c;
    }
    return printable;
}

} // namespace PreUpdateHost
