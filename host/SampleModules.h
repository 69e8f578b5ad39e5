#pragma once

#include <span>
#include <string_view>

namespace PreUpdateHost {

// The sample game's Lua modules (tools/sample), built into the program so that the demo needs
// no source tree. In load order.
struct SampleModule {
    const char* name;
    std::string_view source;
};

std::span<const SampleModule> SampleModules();

} // namespace PreUpdateHost
