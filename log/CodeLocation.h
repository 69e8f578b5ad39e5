#pragma once

#include "engine/CallerLocation.h"
#include <string>
#include <string_view>

namespace Tessera::GameAssets {

// The caller's class and method as read from a compiler's function signature.
struct CodeLocation {
    std::string className; // namespace-qualified, "::"-separated; the namespace for a free function
    std::string functionName; // without parameters or template arguments
    unsigned line = 0; // 0 when the location carries no line
};

// Splits a signature such as "static std::vector<U> ns::C<T>::g(U) [with U = int; T = int]"
// into its qualifying scope ("ns::C<T>") and its name ("g"). A lambda counts as the function
// that encloses it, since that is where a reader looks for the line. Return types, parameters,
// cv/ref/noexcept qualifiers and the "[with ...]" note are dropped; operators keep their symbol.
CodeLocation DescribeFunction(std::string_view signature);

// The same for a source location, with its line.
CodeLocation DescribeLocation(const EngineHost::CallerLocation& where);

} // namespace Tessera::GameAssets
