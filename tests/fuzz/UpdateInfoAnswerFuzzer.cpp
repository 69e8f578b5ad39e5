// The update server's answer sets the process-wide values the game reads later.
#include "launcher/UpdateInfoAnswer.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)GamePreUpdate::EvaluateUpdateInfoAnswer(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
