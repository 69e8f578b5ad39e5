#include "appmodules/AppModules.h"
#include "appmodules/InterfaceComponents.h"

#include "engine/code/CodeModules.h"

namespace AppModules {

std::vector<EngineHost::Code::NativeModule> AllAppModules()
{
    return {UtilityModule(), GameLogModule(), HotFixManagerModule()};
}

void RegisterAppModules()
{
    for (auto& module : AllAppModules())
        EngineHost::Code::CodeModules::Instance().AddCompiledModule(std::move(module));
    RegisterInterfaceComponents();
}

} // namespace AppModules
