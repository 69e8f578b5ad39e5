#pragma once

#include "appmodules/AppModules.h"
#include "engine/code/CodeModulesFixture.h"
#include "hotfix/HotFixManager.h"

#include <gtest/gtest.h>

namespace AppModulesTest {

// A fresh Lua state with the app's compiled modules added and their metadata images
// registered, as the launcher leaves it after reading a code pack; the hot-fix switches and
// callbacks cleared afterwards.
class AppModuleFixture : public CodeModulesFixture {
protected:
    void SetUp() override
    {
        CodeModulesFixture::SetUp();
        AppModules::RegisterAppModules();
        for (const auto& module : AppModules::AllAppModules())
            ASSERT_EQ(modules().RegisterNativeInterface(
                          EngineHost::Code::WriteMetadataImage(module), EngineHost::Code::kSupersetMode),
                EngineHost::Code::RegisterResult::Success)
                << module.name;
    }
    void TearDown() override
    {
        using Tessera::GameAssets::HotFixManager;
        HotFixManager::SetInvokeInjectHotFix(nullptr);
        HotFixManager::SetCallHotFixFunc(nullptr);
        HotFixManager::IsPlaying = false;
        HotFixManager::InitInjectHotFixFuncNames("");
        CodeModulesFixture::TearDown();
    }
};

} // namespace AppModulesTest
