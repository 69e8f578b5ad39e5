/*
 * Fills strings from std::mt19937, whose sequence the standard fixes, and maps each draw with
 * plain arithmetic, so a seed does not depend on the standard library.
 */
#include "support/RandomText.h"

#include <random>

namespace TestSupport {

std::string RandomText(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string text(size, ' ');
    for (char& c : text)
        c = static_cast<char>('a' + random() % 26);
    return text;
}

std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    // Keeps the low eight bits of each draw.
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

} // namespace TestSupport
