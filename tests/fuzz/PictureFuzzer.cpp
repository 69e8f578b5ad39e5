// Splash and background pictures come from the app package and the cache.
#include "engine/Texture.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    EngineHost::Texture2D texture(1, 1);
    (void)texture.LoadImage({data, size});
    return 0;
}
