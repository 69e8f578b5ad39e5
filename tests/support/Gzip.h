#pragma once

#include <string>

namespace TestSupport {

// `bytes` in the gzip format, as a server that encodes its answers sends them.
std::string GzipOf(const std::string& bytes);

} // namespace TestSupport
