#include "delta/PatchApplier.h"

#include "delta/MappedFile.h"
#include "delta/PatchError.h"
#include "delta/ResultFile.h"

#include <libdeflate.h>
#define ZSTD_STATIC_LINKING_ONLY // ZSTD_d_stableOutBuffer: decoding into the mapped result
#include <zstd.h>
#include <zstd_errors.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace Tessera::Delta {
namespace {

// The longest zstd frame header: enough bytes to read the declared content size.
constexpr std::size_t kLongestFrameHeader = 18;
// Decoding in place, the patch is fed in pieces of at least this, so that one call makes about
// no more than kLargestMadeAtOnce, which stays in memory until the call returns.
constexpr std::size_t kSmallestFeed = 64;
constexpr std::size_t kLargestMadeAtOnce = ResultFile::kPieceBytes / 2;

struct DecompressionContextFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes)
{
    return static_cast<std::uint32_t>(libdeflate_crc32(crc, bytes.data(), bytes.size()));
}

PatchError DecodingError(std::size_t code)
{
    if (ZSTD_getErrorCode(code) == ZSTD_error_frameParameter_windowTooLarge)
        return PatchError(PatchProblem::WindowTooLarge,
            std::string("the patch asks for a larger window than allowed: ") + ZSTD_getErrorName(code));
    return PatchError(PatchProblem::CorruptPatch, std::string("the patch does not decode: ") + ZSTD_getErrorName(code));
}

// Fills `buffer` from its current end up to `wanted` bytes, or to the patch's end.
void ReadUpTo(const PatchReader& readPatch, std::vector<std::uint8_t>& buffer, std::size_t wanted)
{
    std::size_t filled = buffer.size();
    buffer.resize(wanted);
    while (filled < wanted) {
        const std::size_t got = readPatch(std::span(buffer).subspan(filled));
        if (got == 0)
            break;
        filled += got;
    }
    buffer.resize(filled);
}

void CheckDeclaredSize(std::span<const std::uint8_t> start, std::uint64_t expected)
{
    const unsigned long long declared = ZSTD_getFrameContentSize(start.data(), start.size());
    if (declared == ZSTD_CONTENTSIZE_ERROR)
        throw PatchError(PatchProblem::CorruptPatch, "the patch does not start with a zstd frame");
    if (declared == ZSTD_CONTENTSIZE_UNKNOWN)
        throw PatchError(PatchProblem::DeclaredSizeDiffers, "the patch does not declare its result's size");
    if (declared != expected)
        throw PatchError(PatchProblem::DeclaredSizeDiffers,
            "the patch declares " + std::to_string(declared) + " bytes, the file has " + std::to_string(expected));
}

// The CRC-32 of the mapped file, read through the system: confirming a base of tens of
// megabytes does not make all of it the process's memory at once.
std::uint32_t Crc32Read(const MappedFile& file)
{
    std::vector<std::uint8_t> buffer(1 << 20);
    std::uint32_t crc = 0;
    std::uint64_t offset = 0;
    try {
        while (const std::size_t got = file.Read(offset, buffer)) {
            crc = Crc32(crc, std::span(buffer).first(got));
            offset += got;
        }
    } catch (const std::system_error& failed) {
        throw PatchError(PatchProblem::ReadFailed, failed.what());
    }
    return crc;
}

// Decodes the patch's one frame against `base`: the patch read in pieces, each new piece of the
// result handed to `take` once counted and checksummed. `room`, when not empty, is the whole
// result's room: the decoder makes the result there in place, with no window of its own, and is
// fed in small pieces so that one call makes no more than a few megabytes. Otherwise the result
// goes through the decoder's window and a small buffer.
void DecodeFrame(std::span<const std::uint8_t> base, const PatchReader& readPatch, const ExpectedFile& result,
    const PatchApplySettings& settings, std::span<std::uint8_t> room, const ResultWriter& take)
{
    std::vector<std::uint8_t> input;
    input.reserve(ZSTD_DStreamInSize());
    ReadUpTo(readPatch, input, kLongestFrameHeader);
    CheckDeclaredSize(input, result.size);

    const std::unique_ptr<ZSTD_DCtx, DecompressionContextFree> context(ZSTD_createDCtx());
    if (!context)
        throw PatchError(PatchProblem::WriteFailed, "cannot apply a patch: out of memory");
    const bool inPlace = !room.empty();
    std::size_t status = ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, settings.maxWindowLog);
    if (!ZSTD_isError(status) && inPlace)
        status = ZSTD_DCtx_setParameter(context.get(), ZSTD_d_stableOutBuffer, 1);
    if (!ZSTD_isError(status))
        status = ZSTD_DCtx_refPrefix(context.get(), base.data(), base.size());
    if (ZSTD_isError(status))
        throw PatchError(
            PatchProblem::WindowTooLarge, std::string("cannot set up the decoder: ") + ZSTD_getErrorName(status));

    std::vector<std::uint8_t> buffer(inPlace ? 0 : ZSTD_DStreamOutSize());
    ZSTD_outBuffer out =
        inPlace ? ZSTD_outBuffer{room.data(), room.size(), 0} : ZSTD_outBuffer{buffer.data(), buffer.size(), 0};
    std::size_t feed = inPlace ? kSmallestFeed : ZSTD_DStreamInSize();
    std::uint64_t produced = 0;
    std::uint32_t crc = 0;
    bool frameEnded = false;
    // One call of the decoder on `in`: what it hands over is counted against the file's size,
    // checksummed and taken. Returns how many bytes it made.
    const auto decode = [&](ZSTD_inBuffer& in) {
        if (!inPlace)
            out.pos = 0;
        const std::size_t before = out.pos;
        const std::size_t left = ZSTD_decompressStream(context.get(), &out, &in);
        if (ZSTD_isError(left))
            throw DecodingError(left);
        const std::span<const std::uint8_t> piece(static_cast<const std::uint8_t*>(out.dst) + before, out.pos - before);
        produced += piece.size();
        if (produced > result.size)
            throw PatchError(
                PatchProblem::WrongResult, "the patch makes more than " + std::to_string(result.size) + " bytes");
        if (!piece.empty()) {
            crc = Crc32(crc, piece);
            take(piece);
        }
        frameEnded = left == 0;
        return piece.size();
    };
    for (;;) {
        ReadUpTo(readPatch, input, ZSTD_DStreamInSize());
        if (input.empty())
            break;
        std::size_t used = 0;
        while (used < input.size()) {
            if (frameEnded)
                throw PatchError(PatchProblem::CorruptPatch, "the patch goes on after its frame");
            ZSTD_inBuffer in{input.data() + used, std::min(feed, input.size() - used), 0};
            const std::size_t made = decode(in);
            used += in.pos;
            // A patch of long matches makes megabytes from a few bytes: smaller feeds then.
            if (inPlace && made > kLargestMadeAtOnce)
                feed = std::max(feed / 2, kSmallestFeed);
            else if (inPlace && made < kLargestMadeAtOnce / 8)
                feed = std::min(feed * 2, ZSTD_DStreamInSize());
        }
        input.clear();
    }
    // The decoder may still hold output it could not hand over for want of room.
    while (!frameEnded) {
        ZSTD_inBuffer in{nullptr, 0, 0};
        if (decode(in) == 0 && !frameEnded)
            throw PatchError(PatchProblem::CorruptPatch, "the patch ends inside its frame");
    }
    if (produced != result.size || crc != result.crc32)
        throw PatchError(PatchProblem::WrongResult,
            "the patch's result (" + std::to_string(produced) + " bytes, crc " + std::to_string(crc) +
                ") is not the file (" + std::to_string(result.size) + " bytes, crc " + std::to_string(result.crc32) +
                ")");
}

} // namespace

void ApplyPatch(std::span<const std::uint8_t> base, const PatchReader& readPatch, const ExpectedFile& result,
    const PatchApplySettings& settings, const ResultWriter& writeResult)
{
    DecodeFrame(base, readPatch, result, settings, {}, writeResult);
}

std::uint64_t ApplyMemoryBytes(std::uint64_t resultSize) { return std::min(resultSize, ResultFile::kRoomMemoryBytes); }

void ApplyPatchFile(const std::filesystem::path& baseFile, const std::optional<ExpectedFile>& base,
    const std::filesystem::path& patchFile, const ExpectedFile& result, const PatchApplySettings& settings,
    const std::filesystem::path& output, const ResultWriter& observeResult)
{
    std::unique_ptr<MappedFile> mapped;
    try {
        mapped = std::make_unique<MappedFile>(baseFile);
    } catch (const std::system_error& failed) {
        throw PatchError(PatchProblem::ReadFailed, failed.what());
    }
    const std::span<const std::uint8_t> baseBytes = mapped->bytes();
    if (base && (baseBytes.size() != base->size || Crc32Read(*mapped) != base->crc32))
        throw PatchError(PatchProblem::WrongBase, baseFile.string() + " is not the patch's base");

    const int patch = ::open(patchFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (patch < 0)
        throw PatchError(PatchProblem::ReadFailed, "cannot open " + patchFile.string() + ": " + std::strerror(errno));
    const std::unique_ptr<const int, void (*)(const int*)> closing(
        &patch, [](const int* descriptor) { ::close(*descriptor); });
    const PatchReader reader = [&](std::span<std::uint8_t> into) -> std::size_t {
        for (;;) {
            const ssize_t got = ::read(patch, into.data(), into.size());
            if (got >= 0)
                return static_cast<std::size_t>(got);
            if (errno != EINTR)
                throw PatchError(
                    PatchProblem::ReadFailed, "cannot read " + patchFile.string() + ": " + std::strerror(errno));
        }
    };
    // A caller that flushes the file system once, later, has the write-back started as the
    // result is written, so that flush finds little left to write.
    ResultFile out(output, result.size, !settings.flushResult);
    const std::span<std::uint8_t> room = out.room();
    std::uint64_t made = 0;
    DecodeFrame(baseBytes, reader, result, settings, room, [&](std::span<const std::uint8_t> piece) {
        if (observeResult)
            observeResult(piece);
        made += piece.size();
        out.Made(made);
        // A patch reads its base about where it makes the result: what lies well behind leaves
        // memory (a page read again comes back from the page cache).
        if (made > ResultFile::kRoomMemoryBytes)
            mapped->Release(made - ResultFile::kRoomMemoryBytes);
    });
    out.Keep(settings.flushResult);
}

} // namespace Tessera::Delta
