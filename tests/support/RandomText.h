#pragma once

#include <cstddef>
#include <string>

namespace TestSupport {

// `size` lower-case letters drawn from a generator seeded with `seed`: text that compresses as
// little as text can, and the same on every run.
std::string RandomText(std::size_t size, unsigned seed);

// `size` bytes of every value drawn likewise: content that does not compress at all.
std::string RandomBytes(std::size_t size, unsigned seed);

} // namespace TestSupport
