#pragma once

#include "engine/web/WebAddress.h"
#include "engine/web/WebResponse.h"

#include <cstddef>

namespace EngineHost {

// Reads a file:// or jar:file:// address whole. Never throws: failures are the error text.
WebResponse ReadLocalAddress(const WebAddress& address, std::size_t maximumBytes);

} // namespace EngineHost
