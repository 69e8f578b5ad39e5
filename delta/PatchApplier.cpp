#include "delta/PatchApplier.h"

#include "delta/MappedFile.h"
#include "delta/PatchError.h"

#include <libdeflate.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <fcntl.h>
#include <unistd.h>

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

class OutputFile {
public:
    explicit OutputFile(std::filesystem::path path)
        : m_path(std::move(path))
        , m_descriptor(::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644))
    {
        if (m_descriptor < 0)
            throw PatchError(
                PatchProblem::WriteFailed, "cannot create " + m_path.string() + ": " + std::strerror(errno));
    }
    ~OutputFile()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        if (!m_kept)
            ::unlink(m_path.c_str());
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void Write(std::span<const std::uint8_t> piece)
    {
        while (!piece.empty()) {
            const ssize_t written = ::write(m_descriptor, piece.data(), piece.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                Fail("cannot write");
            piece = piece.subspan(static_cast<std::size_t>(written));
        }
    }
    void Keep(bool flush)
    {
        if (flush && ::fsync(m_descriptor) != 0)
            Fail("cannot flush");
        const int descriptor = m_descriptor;
        m_descriptor = -1;
        if (::close(descriptor) != 0)
            Fail("cannot close");
        m_kept = true;
    }

private:
    [[noreturn]] void Fail(const char* what) const
    {
        throw PatchError(PatchProblem::WriteFailed,
            std::string(what) + " " + m_path.string() + ": " + std::strerror(errno ? errno : ENOSPC));
    }

    std::filesystem::path m_path;
    int m_descriptor = -1;
    bool m_kept = false;
};

} // namespace

void ApplyPatch(std::span<const std::uint8_t> base, const PatchReader& readPatch, const ExpectedFile& result,
    const PatchApplySettings& settings, const ResultWriter& writeResult)
{
    std::vector<std::uint8_t> input;
    input.reserve(ZSTD_DStreamInSize());
    ReadUpTo(readPatch, input, kLongestFrameHeader);
    CheckDeclaredSize(input, result.size);

    const std::unique_ptr<ZSTD_DCtx, DecompressionContextFree> context(ZSTD_createDCtx());
    if (!context)
        throw PatchError(PatchProblem::WriteFailed, "cannot apply a patch: out of memory");
    std::size_t status = ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, settings.maxWindowLog);
    if (!ZSTD_isError(status))
        status = ZSTD_DCtx_refPrefix(context.get(), base.data(), base.size());
    if (ZSTD_isError(status))
        throw PatchError(
            PatchProblem::WindowTooLarge, std::string("cannot set up the decoder: ") + ZSTD_getErrorName(status));

    std::vector<std::uint8_t> output(ZSTD_DStreamOutSize());
    std::uint64_t produced = 0;
    std::uint32_t crc = 0;
    bool frameEnded = false;
    // What the decoder handed over: counted against the file's size, checksummed, written.
    const auto takeOutput = [&](std::size_t length) {
        const std::span<const std::uint8_t> piece(output.data(), length);
        produced += piece.size();
        if (produced > result.size)
            throw PatchError(
                PatchProblem::WrongResult, "the patch makes more than " + std::to_string(result.size) + " bytes");
        if (!piece.empty()) {
            crc = Crc32(crc, piece);
            writeResult(piece);
        }
    };
    for (;;) {
        ReadUpTo(readPatch, input, ZSTD_DStreamInSize());
        if (input.empty())
            break;
        ZSTD_inBuffer in{input.data(), input.size(), 0};
        while (in.pos < in.size) {
            if (frameEnded)
                throw PatchError(PatchProblem::CorruptPatch, "the patch goes on after its frame");
            ZSTD_outBuffer out{output.data(), output.size(), 0};
            const std::size_t left = ZSTD_decompressStream(context.get(), &out, &in);
            if (ZSTD_isError(left))
                throw DecodingError(left);
            takeOutput(out.pos);
            frameEnded = left == 0;
        }
        input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(in.pos));
    }
    // The decoder may still hold output it could not hand over for want of room.
    while (!frameEnded) {
        ZSTD_inBuffer in{nullptr, 0, 0};
        ZSTD_outBuffer out{output.data(), output.size(), 0};
        const std::size_t left = ZSTD_decompressStream(context.get(), &out, &in);
        if (ZSTD_isError(left))
            throw DecodingError(left);
        if (out.pos == 0 && left != 0)
            throw PatchError(PatchProblem::CorruptPatch, "the patch ends inside its frame");
        takeOutput(out.pos);
        frameEnded = left == 0;
    }
    if (produced != result.size || crc != result.crc32)
        throw PatchError(PatchProblem::WrongResult,
            "the patch's result (" + std::to_string(produced) + " bytes, crc " + std::to_string(crc) +
                ") is not the file (" + std::to_string(result.size) + " bytes, crc " + std::to_string(result.crc32) +
                ")");
}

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
    if (base && (mapped->bytes().size() != base->size || Crc32(0, mapped->bytes()) != base->crc32))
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
    OutputFile out(output);
    ApplyPatch(mapped->bytes(), reader, result, settings, [&](std::span<const std::uint8_t> piece) {
        if (observeResult)
            observeResult(piece);
        out.Write(piece);
    });
    out.Keep(settings.flushResult);
}

} // namespace Tessera::Delta
