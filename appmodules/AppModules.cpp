#include "appmodules/AppModules.h"
#include "appmodules/InterfaceComponents.h"

#include "engine/code/CodeModules.h"
#include "hotfix/HotFixManager.h"
#include "storage/Utility.h"

namespace AppModules {

std::vector<EngineHost::Code::NativeModule> AllAppModules()
{
    return {UtilityModule(), GameLogModule(), HotFixManagerModule()};
}

void RegisterAppModules()
{
    // Restart and data clearing are hot-fix hooks; the storage layer cannot see the tables.
    GameAsset::Utility::SetOwnBodyCheck(
        [](std::int32_t hotFixKey) { return Tessera::GameAssets::HotFixManager::RunOwnBody(hotFixKey); });
    for (auto& module : AllAppModules())
        EngineHost::Code::CodeModules::Instance().AddCompiledModule(std::move(module));
    RegisterInterfaceComponents();
}

} // namespace AppModules
