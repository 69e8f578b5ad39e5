#pragma once

#include <stdexcept>

namespace EngineHost::Code {

// A code module that could not be loaded or run: the text carries Lua's message and the name of
// the chunk it came from.
class CodeModuleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace EngineHost::Code
