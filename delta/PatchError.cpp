/*
 * Gives each kind of patch failure a short fixed phrase, and pairs that kind with a free-form
 * message in the exception that is thrown.
 */
#include "delta/PatchError.h"

namespace Tessera::Delta {

const char* PatchProblemName(PatchProblem problem)
{
    switch (problem) {
    case PatchProblem::WrongBase:
        return "wrong base";
    case PatchProblem::DeclaredSizeDiffers:
        return "declared size differs";
    case PatchProblem::WindowTooLarge:
        return "window too large";
    case PatchProblem::CorruptPatch:
        return "corrupt patch";
    case PatchProblem::WrongResult:
        return "wrong result";
    case PatchProblem::ReadFailed:
        return "read failed";
    case PatchProblem::WriteFailed:
        return "write failed";
    }
    // Reached only by a value that is no enumerator, such as a cast integer.
    return "unknown";
}

PatchError::PatchError(PatchProblem problem, const std::string& what)
    : std::runtime_error(what)
    , m_problem(problem)
{
}

} // namespace Tessera::Delta
