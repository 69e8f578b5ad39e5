// The hot-fix tables are downloaded text that the game's code hands over.
#include "hotfix/HotFixManager.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Tessera::GameAssets::HotFixManager manager;
    try {
        manager.InitHotFixFuncNames(text);
    } catch (const nlohmann::json::exception&) {
        // not JSON: the reader's documented refusal, the previous table stays
    } catch (const std::invalid_argument&) {
        // a value that is not an object, or a key that is not a number
    } catch (const std::out_of_range&) {
        // an index past the table's size
    }
    try {
        Tessera::GameAssets::HotFixManager::InitInjectHotFixFuncNames(text);
    } catch (const std::invalid_argument&) {
        // a hook key that is not a number: the documented refusal
    } catch (const std::out_of_range&) {
        // a hook key past the table
    }
    for (std::int32_t module : {0, 1, 1000, 1048575, 1048576, -1})
        for (std::int32_t sub : {0, 1, 6, -1})
            (void)manager.IsHotFix(module, sub);
    for (std::int32_t key : {0, 1, 187007, 1048575, 1048576, -1})
        (void)Tessera::GameAssets::HotFixManager::HasHotFix(key);
    return 0;
}
