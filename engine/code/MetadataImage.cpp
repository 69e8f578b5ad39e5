/*
 * Serialises a module's Lua-facing interface to a compact binary image and reads it back with full
 * validation. Writing goes through PutU16 and PutName, which append to one growing buffer, and
 * ends with the fingerprint of the names. Reading moves a Cursor forward over the same fields in
 * the same order, then recomputes the fingerprint from what was read. The two directions must
 * therefore change together, along with InterfaceFingerprint, or images written earlier stop being
 * accepted.
 */
#include "engine/code/MetadataImage.h"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <stdexcept>

namespace EngineHost::Code {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'T', 'N', 'M', 'I'};
constexpr std::size_t kHeaderSize = 8; // magic, version, flags
constexpr std::size_t kFingerprintSize = 8;

// Stores the low byte first, so 0x0102 becomes 02 01. Higher bits are dropped silently, which is
// why callers check sizes against 65535 beforehand.
void PutU16(std::vector<std::uint8_t>& out, std::size_t value)
{
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void PutName(std::vector<std::uint8_t>& out, const std::string& name, const char* what)
{
    if (name.empty() || name.size() > std::numeric_limits<std::uint16_t>::max())
        throw std::invalid_argument(std::string("a metadata image cannot hold the ") + what + " \"" + name + "\"");
    PutU16(out, name.size());
    out.insert(out.end(), name.begin(), name.end());
}

// Reads forward through an image; every read checks the bytes are there.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes)
        : m_bytes(bytes)
    {
    }

    std::optional<std::uint64_t> Unsigned(std::size_t size)
    {
        // The offset never passes the end, so this subtraction cannot wrap. A failed read leaves
        // the offset where it was.
        if (m_bytes.size() - m_offset < size)
            return std::nullopt;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value |= static_cast<std::uint64_t>(m_bytes[m_offset + i]) << (8 * i);
        m_offset += size;
        return value;
    }

    // When the length is present but the text is cut short, the two length bytes are already
    // consumed, so a caller must stop at the first failure.
    std::optional<std::string> Name()
    {
        const auto length = Unsigned(2);
        if (!length || *length == 0 || m_bytes.size() - m_offset < *length)
            return std::nullopt;
        std::string name(reinterpret_cast<const char*>(m_bytes.data() + m_offset), static_cast<std::size_t>(*length));
        m_offset += static_cast<std::size_t>(*length);
        return name;
    }

    std::size_t remaining() const { return m_bytes.size() - m_offset; }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_offset = 0;
};

} // namespace

std::uint64_t InterfaceFingerprint(const std::string& moduleName, std::vector<std::string> functionNames)
{
    // The list was taken by value, so sorting leaves the caller's order alone.
    std::sort(functionNames.begin(), functionNames.end());
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    const auto mix = [&hash](const std::string& text) {
        for (const char c : text) {
            hash ^= static_cast<std::uint8_t>(c);
            hash *= 0x100000001b3ULL;
        }
        // XOR with a zero byte changes nothing, so only the multiplication remains. The separator
        // makes the names "ab", "c" hash different input from "a", "bc".
        hash *= 0x100000001b3ULL; // the 00 byte after each name
    };
    mix(moduleName);
    for (const auto& name : functionNames)
        mix(name);
    return hash;
}

std::vector<std::uint8_t> WriteMetadataImage(const MetadataImage& interface)
{
    // A set drops repeats, so a smaller size than the list's means some name occurs twice.
    // ReadMetadataImage refuses such an image too.
    const std::set<std::string> distinct(interface.functionNames.begin(), interface.functionNames.end());
    if (distinct.size() != interface.functionNames.size())
        throw std::invalid_argument("module \"" + interface.moduleName + "\" names a function twice");
    if (interface.functionNames.size() > std::numeric_limits<std::uint16_t>::max())
        throw std::invalid_argument(
            "module \"" + interface.moduleName + "\" has too many functions for a metadata image");

    std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
    PutU16(out, kMetadataImageVersion);
    PutU16(out, 0);
    PutName(out, interface.moduleName, "module name");
    PutU16(out, interface.functionNames.size());
    for (const auto& name : interface.functionNames)
        PutName(out, name, "function name");
    const std::uint64_t fingerprint = InterfaceFingerprint(interface.moduleName, interface.functionNames);
    for (std::size_t i = 0; i < kFingerprintSize; ++i)
        out.push_back(static_cast<std::uint8_t>((fingerprint >> (8 * i)) & 0xFF));
    return out;
}

std::vector<std::uint8_t> WriteMetadataImage(const NativeModule& module)
{
    MetadataImage interface {
        module.name, { }
    };
    // Only the names go into the image; the function pointers have no part in it or in the
    // fingerprint.
    for (const auto& function : module.functions)
        interface.functionNames.push_back(function.name);
    return WriteMetadataImage(interface);
}

MetadataImageReading ReadMetadataImage(std::span<const std::uint8_t> bytes)
{
    const MetadataImageReading malformed{std::nullopt, MetadataImageProblem::Malformed};
    // Having the eight header bytes here guarantees that the next three reads succeed, so their
    // results are dereferenced untested.
    if (bytes.size() < kHeaderSize || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin()))
        return malformed;
    Cursor cursor(bytes);
    cursor.Unsigned(4);
    const auto version = cursor.Unsigned(2);
    const auto flags = cursor.Unsigned(2);
    // Tested before the body is read, because another version may lay out its body differently;
    // such an image is reported as unsupported and not as malformed.
    if (*version != kMetadataImageVersion || *flags != 0)
        return {std::nullopt, MetadataImageProblem::Unsupported};

    MetadataImage image;
    auto moduleName = cursor.Name();
    const auto count = cursor.Unsigned(2);
    if (!moduleName || !count)
        return malformed;
    image.moduleName = std::move(*moduleName);
    std::set<std::string> seen;
    // The count comes from the image, so nothing is reserved for it: a count of 65535 in a short
    // image ends at the first name that is not there.
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto name = cursor.Name();
        if (!name || !seen.insert(*name).second)
            return malformed;
        image.functionNames.push_back(std::move(*name));
    }
    const auto fingerprint = cursor.Unsigned(kFingerprintSize);
    if (!fingerprint || cursor.remaining() != 0 ||
        *fingerprint != InterfaceFingerprint(image.moduleName, image.functionNames))
        return malformed;
    // The problem value carries no meaning here, since an image is present.
    return {std::move(image), MetadataImageProblem::Malformed};
}

} // namespace EngineHost::Code
