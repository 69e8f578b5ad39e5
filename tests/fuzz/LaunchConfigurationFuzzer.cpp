// The launch configuration comes from the app package or the cache.
#include "launcher/LaunchConfiguration.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    GameAsset::Utility::TipTable table;
    (void)GamePreUpdate::ReadLaunchConfiguration(text, table);
    (void)GamePreUpdate::ParseInt32(text);
    (void)GamePreUpdate::ParseSeconds(text);
    (void)GamePreUpdate::FormatTip(text, "42");
    return 0;
}
