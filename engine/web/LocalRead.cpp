#include "engine/web/LocalRead.h"

#include "engine/zip/ZipArchive.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>

namespace EngineHost {
namespace {

// One piece of a read: small enough that a stop is seen within a millisecond or so.
constexpr std::size_t kPieceBytes = 256 * 1024;
// Deflate cannot expand data by more than about 1032 to 1.
constexpr std::uint64_t kLargestInflateRatio = 1032;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Fills `body` with `size` bytes from `readPiece` (which returns 0 at the end), checking the
// control between pieces; `reservation` is taken up front, more only as bytes really arrive.
// Returns the error text (a stop's reason, or `where` and what went wrong), empty when exactly
// `size` bytes arrived.
template <typename ReadPiece>
std::string ReadInPieces(std::vector<std::uint8_t>& body, std::uint64_t size, std::uint64_t reservation,
    const LocalReadControl& control, const std::string& where, ReadPiece&& readPiece)
{
    body.reserve(static_cast<std::size_t>(std::min(size, reservation)));
    for (;;) {
        if (control.stopped && control.stopped())
            return control.stopReason ? control.stopReason() : std::string("stopped");
        const std::size_t done = body.size();
        // Past the expected end, one more piece shows whether the data ends there.
        const std::size_t want =
            done < size ? std::min<std::size_t>(kPieceBytes, static_cast<std::size_t>(size) - done) : 1;
        body.resize(done + want);
        const std::size_t got = readPiece(body.data() + done, want);
        body.resize(done + got);
        if (got == 0)
            break;
        if (body.size() > size)
            return where + "it changed while being read";
        if (control.progress && size > 0)
            control.progress->store(static_cast<float>(static_cast<double>(body.size()) / static_cast<double>(size)));
    }
    if (body.size() != size)
        return where + "it changed while being read";
    return {};
}

WebResponse ReadPlainFile(const std::string& path, const LocalReadControl& control)
{
    const std::string where = "cannot read file " + path + ": ";
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return WebResponse::Failure(where + "no such file");
    const auto size = std::filesystem::file_size(path, error);
    if (error)
        return WebResponse::Failure(where + error.message());
    if (size > control.maximumBytes) {
        WebResponse response =
            WebResponse::Failure(where + "larger than " + std::to_string(control.maximumBytes) + " bytes");
        response.tooLong = true;
        return response;
    }
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
    if (!file)
        return WebResponse::Failure(where + "it does not open");
    WebResponse response;
    std::string problem = ReadInPieces(response.body, size, size, control, where,
        [&](std::uint8_t* into, std::size_t bytes) { return std::fread(into, 1, bytes, file.get()); });
    if (!problem.empty())
        return WebResponse::Failure(std::move(problem));
    return response;
}

WebResponse ReadPackedEntry(const std::string& path, const std::string& entry, const LocalReadControl& control)
{
    const std::string where = "cannot read " + entry + " in " + path + ": ";
    try {
        const ZipArchive archive = ZipArchive::OpenFile(path);
        const auto index = archive.Find(entry);
        if (!index)
            return WebResponse::Failure(where + "no such entry");
        // Checked before inflating: the entry's size is refused without reading it.
        const ZipEntryInfo info = archive.Entry(*index);
        if (info.size > control.maximumBytes || info.size > ZipArchive::kMaximumEntryBytes) {
            WebResponse response =
                WebResponse::Failure(where + "larger than " + std::to_string(control.maximumBytes) + " bytes");
            response.tooLong = true;
            return response;
        }
        ZipEntryStream stream = archive.OpenEntry(*index);
        WebResponse response;
        // The stream delivers the declared size or throws. Memory is reserved for no more than
        // the stored bytes can inflate to, so a small entry that declares a huge size takes little.
        const std::uint64_t reservation = info.compressedSize * kLargestInflateRatio + kPieceBytes;
        std::string problem = ReadInPieces(
            response.body, info.size, reservation, control, where, [&](std::uint8_t* into, std::size_t bytes) {
                return stream.Read({reinterpret_cast<std::byte*>(into), bytes});
            });
        if (!problem.empty())
            return WebResponse::Failure(std::move(problem));
        return response;
    } catch (const ZipArchiveError& error) {
        return WebResponse::Failure(error.what());
    }
}

} // namespace

WebResponse ReadLocalAddress(const WebAddress& address, const LocalReadControl& control)
{
    try {
        switch (address.kind) {
        case WebAddress::Kind::File:
            return ReadPlainFile(address.location, control);
        case WebAddress::Kind::PackedEntry:
            return ReadPackedEntry(address.location, address.entry, control);
        case WebAddress::Kind::Http:
        case WebAddress::Kind::Unsupported:
            break;
        }
    } catch (const std::bad_alloc&) {
        return WebResponse::Failure("cannot read " + address.location + ": not enough memory");
    }
    return WebResponse::Failure("not a local address: " + address.location);
}

} // namespace EngineHost
