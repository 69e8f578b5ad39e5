/*
 * Turns a version list into its binary form and back. The image is a plain header (magic, then a
 * two-byte entry count) followed by entries XORed with one key byte: name length, name, crc, size,
 * with numbers stored low byte first. The encoder checks the whole list before building any bytes,
 * and the decoder checks that each entry fits before reading it. The two Utility methods supply
 * the key byte, and the writer also puts the image on disk.
 */
#include "storage/FileVersion.h"

#include "storage/Utility.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace GameAsset {
namespace {

constexpr std::size_t kHeaderSize = kFileVersionMagic.size() + 2;
constexpr std::size_t kNumberBytes = 8; // crc and size

// The bytes 78 56 34 12 give 0x12345678. The caller makes sure that four bytes exist at `at`.
std::uint32_t ReadUInt32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
        static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void AppendUInt32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// `entry` counts from zero, the message from one: entry 0 of 3 is reported as "entry 1 of 3".
std::out_of_range Truncated(std::size_t entry, std::size_t count, std::size_t length)
{
    return std::out_of_range("version list of " + std::to_string(length) + " bytes ends inside entry " +
        std::to_string(entry + 1) + " of " + std::to_string(count));
}

// Bytes of the UTF-8 sequence that `lead` starts; 1 for a byte that starts none.
std::size_t SequenceLength(std::uint8_t lead)
{
    // C0, C1 and F5 upwards never occur in valid UTF-8, and 80 to BF only continue a sequence, so
    // all of them fall through to 1.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 1;
}

// A name as the file stores it: ASCII, every other character (one UTF-8 sequence, or one byte
// that starts none) becoming "?".
std::string ToStoredName(std::string_view name)
{
    std::string stored;
    stored.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto lead = static_cast<std::uint8_t>(name[i++]);
        if (lead < 0x80) {
            stored.push_back(static_cast<char>(lead));
            continue;
        }
        stored.push_back('?');
        const std::size_t length = SequenceLength(lead);
        // Skips only real continuation bytes, so a cut-off sequence doesn't swallow its neighbour:
        // C3 A9 becomes "?", but C3 41 becomes "?A".
        for (std::size_t k = 1; k < length && i < name.size() && (static_cast<std::uint8_t>(name[i]) & 0xC0) == 0x80;
             ++k)
            ++i;
    }
    return stored;
}

// Owns the descriptor, so that an exception thrown while writing still closes the file.
class FileHandle {
public:
    explicit FileHandle(int fd)
        : m_fd(fd)
    {
    }
    ~FileHandle()
    {
        // Negative after a failed open or after Close, which gives the descriptor up first so that
        // it is not closed twice.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int fd() const { return m_fd; }
    // Closes now, so that a failing close is reported rather than lost in the destructor.
    int Close() { return ::close(std::exchange(m_fd, -1)); }

private:
    int m_fd;
};

// Reads errno, so call it straight after the system call that failed.
[[noreturn]] void RaiseFileError(const std::string& what, const std::string& path)
{
    throw std::system_error(errno, std::generic_category(), what + " " + path);
}

} // namespace

VersionDictionary DecodeFileVersion(std::span<std::uint8_t> buffer, std::uint8_t keyByte)
{
    const std::size_t length = buffer.size();
    if (length < kHeaderSize)
        throw std::out_of_range("version list of " + std::to_string(length) + " bytes is shorter than its " +
            std::to_string(kHeaderSize) + "-byte header");
    // Low byte first: 2C 01 means 44 + 256 = 300 entries.
    const std::size_t count = buffer[kFileVersionMagic.size()] + 256u * buffer[kFileVersionMagic.size() + 1];
    // Unmasks in the caller's buffer. Decoding the same buffer a second time would mask the
    // entries again.
    for (std::size_t i = kHeaderSize; i < length; ++i)
        buffer[i] ^= keyByte;

    VersionDictionary versions;
    std::size_t p = kHeaderSize;
    for (std::size_t entry = 0; entry < count; ++entry) {
        if (p >= length)
            throw Truncated(entry, count, length);
        const std::size_t nameLength = buffer[p];
        // The check above keeps p below length, so the subtraction cannot wrap. A 5-byte name
        // needs 1 + 5 + 8 = 14 bytes.
        if (length - p < 1 + nameLength + kNumberBytes)
            throw Truncated(entry, count, length);
        BundleInfo info;
        info.name.reserve(nameLength);
        for (std::size_t i = 0; i < nameLength; ++i) {
            const std::uint8_t c = buffer[p + 1 + i];
            info.name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        }
        p += 1 + nameLength;
        info.crc = ReadUInt32(buffer, p);
        info.size = ReadUInt32(buffer, p + 4);
        p += kNumberBytes;
        // Names that differ only in bytes above 7F can become equal through the "?" replacement,
        // and then count as duplicates here.
        const auto [existing, added] = versions.try_emplace(info.name, info);
        if (!added)
            throw std::invalid_argument("version list names \"" + existing->first + "\" twice");
    }
    return versions;
}

std::vector<std::uint8_t> EncodeFileVersion(const VersionDictionary& versions, std::uint8_t keyByte)
{
    if (versions.size() > kFileVersionMaxEntries)
        throw std::length_error("a version list holds at most " + std::to_string(kFileVersionMaxEntries) +
            " entries, not " + std::to_string(versions.size()));

    std::vector<std::string> storedNames;
    // `seen` holds views into these strings. Without the reserve, a growing vector would move them
    // and leave the views of short names dangling.
    storedNames.reserve(versions.size());
    std::set<std::string_view> seen;
    std::size_t bodySize = 0;
    for (const auto& [key, info] : versions) {
        // The stored name comes from the map key; info.name is not consulted.
        std::string stored = ToStoredName(key);
        if (stored.size() > kFileVersionMaxNameBytes)
            throw std::length_error("version list name of " + std::to_string(stored.size()) + " bytes is longer than " +
                std::to_string(kFileVersionMaxNameBytes) + ": " + stored.substr(0, 64) + "...");
        bodySize += 1 + stored.size() + kNumberBytes;
        storedNames.push_back(std::move(stored));
        // Distinct keys can meet once stored: "é" and "ü" both become "?". DecodeFileVersion would
        // reject such a list, so it is refused before anything is written.
        if (!seen.insert(storedNames.back()).second)
            throw std::invalid_argument("version list names \"" + storedNames.back() + "\" twice once stored as ASCII");
    }

    std::vector<std::uint8_t> image;
    image.reserve(kHeaderSize + bodySize);
    image.assign(kFileVersionMagic.begin(), kFileVersionMagic.end());
    image.push_back(static_cast<std::uint8_t>(versions.size() & 0xFF));
    image.push_back(static_cast<std::uint8_t>((versions.size() >> 8) & 0xFF));
    std::size_t index = 0;
    for (const auto& [key, info] : versions) {
        // Both loops walk the same unchanged map in order, so the index pairs each entry with its
        // stored name.
        const std::string& stored = storedNames[index++];
        image.push_back(static_cast<std::uint8_t>(stored.size()));
        image.insert(image.end(), stored.begin(), stored.end());
        AppendUInt32(image, info.crc);
        AppendUInt32(image, info.size);
    }
    // Starts after the header, as in the decoder, which needs the count before it unmasks. XOR
    // with the same byte undoes itself.
    for (std::size_t i = kHeaderSize; i < image.size(); ++i)
        image[i] ^= keyByte;
    return image;
}

VersionDictionary Utility::ReadFileVersion(std::span<std::uint8_t> buffer)
{
    return DecodeFileVersion(buffer, static_cast<std::uint8_t>(XORKey & 0xFF));
}

void Utility::WriteFileVersion(const std::string& path, const VersionDictionary& versions)
{
    // Encoded before the file is opened, so a list that cannot be stored throws without touching
    // the disk.
    const std::vector<std::uint8_t> image = EncodeFileVersion(versions, static_cast<std::uint8_t>(XORKey & 0xFF));
    // Opened without truncation: the list overwrites an existing file from its start, and bytes
    // beyond the new end stay (the reader ignores them; callers delete the old list first).
    FileHandle file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (file.fd() < 0)
        RaiseFileError("cannot open the version list", path);
    std::size_t written = 0;
    while (written < image.size()) {
        // A write may take only part of the bytes; the next round continues from where it stopped.
        const ssize_t result = ::write(file.fd(), image.data() + written, image.size() - written);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            RaiseFileError("cannot write the version list", path);
        written += static_cast<std::size_t>(result);
    }
    if (file.Close() != 0)
        RaiseFileError("cannot close the version list", path);
}

} // namespace GameAsset
