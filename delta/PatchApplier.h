#pragma once

#include "delta/PatchSettings.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

namespace Tessera::Delta {

// Hands the next bytes of a patch into `into` (at most its size); 0 at the patch's end. Throws
// PatchError(ReadFailed) when the patch cannot be read.
using PatchReader = std::function<std::size_t(std::span<std::uint8_t> into)>;
// Takes the next piece of the result. Throws PatchError(WriteFailed) when it cannot be kept.
using ResultWriter = std::function<void(std::span<const std::uint8_t> piece)>;

// Decodes the patch read by `readPatch` against `base`, streaming: the result goes to
// `writeResult` in pieces while the decoder holds no more than its window. Before anything is
// decoded, the patch's frame must declare exactly `result.size` bytes; the window it asks for is
// capped by `settings`; after the frame nothing may follow; the result's size and CRC-32 must be
// `result`'s. Throws PatchError saying which check failed. A failure may come after some pieces
// were written: the caller drops them.
void ApplyPatch(std::span<const std::uint8_t> base, const PatchReader& readPatch, const ExpectedFile& result,
    const PatchApplySettings& settings, const ResultWriter& writeResult);

// The same for files: `baseFile` is mapped read-only as the prefix (and, when `base` is given,
// its size and CRC-32 are confirmed first), `patchFile` is read in pieces, and the result goes to
// `output`, a new file (created exclusively, never an existing one) that is flushed before this
// returns (unless `settings.flushResult` is off). The result is made in place in a room of its
// whole size (ResultFile), so the decoder holds no window: beside the mapped base (page cache),
// the apply holds ApplyMemoryBytes. `observeResult`, when set, sees each piece before it is
// kept (a digest of the result, a stop check; what it throws ends the apply). On any failure
// `output` is removed and PatchError says why.
void ApplyPatchFile(const std::filesystem::path& baseFile, const std::optional<ExpectedFile>& base,
    const std::filesystem::path& patchFile, const ExpectedFile& result, const PatchApplySettings& settings,
    const std::filesystem::path& output, const ResultWriter& observeResult = nullptr);

// The most memory an ApplyPatchFile of a `resultSize` result holds beside the mapped base and a
// heap of a few hundred kilobytes: a few megabytes of the result, whatever its size.
std::uint64_t ApplyMemoryBytes(std::uint64_t resultSize);

} // namespace Tessera::Delta
