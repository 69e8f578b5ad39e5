#pragma once

#include <stdexcept>
#include <string>

namespace Tessera::Delta {

// Why a patch was not applied. Every kind leaves the target as it was; the caller fetches the
// whole file instead.
enum class PatchProblem {
    WrongBase, // the base file's size or CRC-32 is not the patch's base
    DeclaredSizeDiffers, // the patch's frame does not declare the expected result size
    WindowTooLarge, // the patch asks for a decoding window above the cap
    CorruptPatch, // not one well-formed zstd frame, or it does not decode
    WrongResult, // decoded, but the result's size or CRC-32 is not the expected one
    ReadFailed, // the base or the patch could not be read
    WriteFailed, // the result could not be written (a full disk, say)
};

const char* PatchProblemName(PatchProblem problem);

class PatchError : public std::runtime_error {
public:
    PatchError(PatchProblem problem, const std::string& what);

    PatchProblem problem() const { return m_problem; }

private:
    PatchProblem m_problem;
};

} // namespace Tessera::Delta
