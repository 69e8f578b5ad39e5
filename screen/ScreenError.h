#pragma once

#include <stdexcept>

namespace PreUpdateScreen {

// The window, its renderer, a font or a screenshot could not be made; the text says which and
// what SDL or the system said.
class ScreenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace PreUpdateScreen
