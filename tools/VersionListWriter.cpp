/*
 * Lists the files of a folder with size and CRC-32 and writes that list in encoded form.
 * VersionListOfFolder walks the tree, tests the relative names that are not excluded with
 * VersionListNameProblem, and takes each accepted file's checksum from Crc32OfFile.
 * WriteVersionList encodes such a dictionary with a one-byte key and saves it. Names that break
 * the rule are gathered during the walk and reported together at its end, while other problems
 * stop the walk at once.
 */
#include "tools/VersionListWriter.h"

#include "storage/FileVersion.h"
#include "storage/Utility.h"
#include "tools/FileOutput.h"
#include "tools/ReleaseInputError.h"

#include <fmt/format.h>

#include <zlib.h>

#include <fstream>
#include <limits>
#include <system_error>

namespace PreUpdateTools {
namespace {

namespace fs = std::filesystem;

// Continues a running CRC, so data fed in pieces gives the same result as in one go. zlib takes
// its length as uInt, which can be narrower than size_t, hence the loop; a length of 0 returns
// `crc` unchanged.
std::uint32_t Extend(std::uint32_t crc, const std::uint8_t* bytes, std::size_t length)
{
    uLong value = crc;
    while (length > 0) {
        const uInt piece = static_cast<uInt>(std::min<std::size_t>(length, std::numeric_limits<uInt>::max()));
        value = crc32(value, bytes, piece);
        bytes += piece;
        length -= piece;
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) { return Extend(0, bytes.data(), bytes.size()); }

std::uint32_t Crc32OfFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
    std::vector<char> piece(1 << 16);
    std::uint32_t crc = 0;
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        // The last read usually comes up short and ends the loop by setting the stream's failure
        // bits, so the byte count is taken from gcount. A file of exactly 65536 bytes needs a
        // second read, which yields 0 bytes and leaves the CRC as it is.
        crc = Extend(crc, reinterpret_cast<const std::uint8_t*>(piece.data()), static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end sets eof and fail but not bad, so only a real read error throws here.
    if (in.bad())
        throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
    return crc;
}

std::string VersionListNameProblem(std::string_view name)
{
    if (name.empty())
        return "an empty name";
    if (name.size() > GameAsset::kFileVersionMaxNameBytes)
        return "a name longer than " + std::to_string(GameAsset::kFileVersionMaxNameBytes) + " bytes";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E)
            return "a name with a character outside printable ASCII";
        if (c == '\\')
            return "a name with a backslash";
    }
    if (name.front() == '/')
        return "an absolute name";
    std::size_t start = 0;
    // The bound is <= so that a trailing slash is caught: for "a/" the second round starts at 2,
    // the size, and finds an empty element. For "a/b" the start moves 0, 2, 4 and the loop ends.
    while (start <= name.size()) {
        const std::size_t slash = std::min(name.find('/', start), name.size());
        const std::string_view element = name.substr(start, slash - start);
        if (element.empty() || element == "." || element == "..")
            return "a name with an empty, \".\" or \"..\" element";
        start = slash + 1;
    }
    return {};
}

namespace {

struct RefusedName {
    fs::path path;
    std::string shown; // "name (problem)"
};

const std::string kNameRule =
    fmt::format("the list stores each name as printable ASCII (bytes 0x20 to 0x7E, no backslash), relative, "
                "with no empty, \".\" or \"..\" element and at most {} bytes: rename the file",
        GameAsset::kFileVersionMaxNameBytes);

// A name as it can be shown on a terminal: control characters as \xNN.
std::string ShownName(std::string_view name)
{
    std::string shown;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged; a line feed becomes \x0A.
        shown += byte < 0x20 || byte == 0x7F ? fmt::format("\\x{:02X}", byte) : std::string(1, c);
    }
    return shown;
}

std::string RefusedNamesText(const std::vector<RefusedName>& refused)
{
    constexpr std::size_t kShown = 20;
    std::string names;
    for (std::size_t index = 0; index < refused.size() && index < kShown; ++index)
        names += (index ? ", " : "") + refused[index].shown;
    if (refused.size() > kShown)
        names += fmt::format(" and {} more", refused.size() - kShown);
    return fmt::format("a version list cannot hold these {} names: {}; {}", refused.size(), names, kNameRule);
}

} // namespace

GameAsset::VersionDictionary VersionListOfFolder(const fs::path& folder, const std::set<std::string>& excluded)
{
    std::error_code error;
    if (!fs::is_directory(folder, error))
        throw ReleaseInputError(folder, "no such folder");
    GameAsset::VersionDictionary versions;
    std::vector<RefusedName> refused;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        const fs::file_status status = item.status();
        if (fs::is_directory(status)) {
            // The iterator does not descend into linked folders by default, so skipping one would
            // silently leave its files out of the list.
            if (item.is_symlink())
                throw ReleaseInputError(item.path(), "a link to a folder; copy the folder instead");
            continue;
        }
        if (!fs::is_regular_file(status))
            throw ReleaseInputError(item.path(), "neither a file nor a folder");
        const std::string name = item.path().lexically_relative(folder).generic_string();
        // The exclusion comes before the name check, so an excluded file may have a name the list
        // cannot hold.
        if (excluded.contains(name))
            continue;
        if (const std::string problem = VersionListNameProblem(name); !problem.empty()) {
            // Every such name is told at once, so that one renaming pass is enough.
            refused.push_back({item.path(), ShownName(name) + " (" + problem + ")"});
            continue;
        }
        const std::uintmax_t size = item.file_size();
        // 4294967295 bytes still fit; one more would be cut to 0 by the cast below.
        if (size > std::numeric_limits<std::uint32_t>::max())
            throw ReleaseInputError(item.path(), "a file of 4 GiB or more; a version list holds 32-bit sizes");
        // Tested before the insertion, so exactly the maximum number of files is still accepted.
        if (versions.size() == GameAsset::kFileVersionMaxEntries)
            throw ReleaseInputError(
                folder, "more than " + std::to_string(GameAsset::kFileVersionMaxEntries) + " files");
        versions.emplace(name,
            GameAsset::BundleInfo{
                .size = static_cast<std::uint32_t>(size), .crc = Crc32OfFile(item.path()), .name = name});
    }
    if (refused.size() == 1)
        throw ReleaseInputError(
            refused.front().path, "a version list cannot hold " + refused.front().shown + "; " + kNameRule);
    if (!refused.empty())
        throw ReleaseInputError(folder, RefusedNamesText(refused));
    return versions;
}

void WriteVersionList(const fs::path& file, const GameAsset::VersionDictionary& versions)
{
    WriteVersionList(file, versions, static_cast<std::uint8_t>(GameAsset::Utility::XORKey & 0xFF));
}

void WriteVersionList(const fs::path& file, const GameAsset::VersionDictionary& versions, std::uint8_t keyByte)
{
    // The list is encoded in full before the file is touched, so a failed encoding leaves an
    // existing list as it was.
    WriteWholeFile(file, GameAsset::EncodeFileVersion(versions, keyByte));
}

std::string VersionListFileName(std::string_view titlePlatformName)
{
    return "FileVersion" + std::string(titlePlatformName) + ".json";
}

} // namespace PreUpdateTools
