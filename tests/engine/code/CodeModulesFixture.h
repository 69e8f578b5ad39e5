#pragma once

#include "engine/code/CodeModules.h"

#include <gtest/gtest.h>

#include <string>

// Each test starts and ends with a fresh Lua state and no registrations.
class CodeModulesFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        EngineHost::Code::CodeModules::CloseAndResetBudget();
        m_settings = EngineHost::Code::CodeModuleSettings::Current();
    }
    void TearDown() override
    {
        EngineHost::Code::CodeModuleSettings::Set(m_settings);
        EngineHost::Code::CodeModules::CloseAndResetBudget();
    }

    EngineHost::Code::CodeModules& modules() { return EngineHost::Code::CodeModules::Instance(); }

    void Load(const std::string& source, const std::string& name = "test")
    {
        modules().Load(std::string_view(source), name);
    }

    // The value of a Lua expression, through tostring.
    std::string Eval(const std::string& expression)
    {
        Load("__result = tostring(" + expression + ")", "eval");
        lua_State* L = modules().state();
        lua_getglobal(L, "__result");
        std::string value = lua_tostring(L, -1);
        lua_pop(L, 1);
        return value;
    }

    // The text of the CodeModuleError that loading `source` raises ("" when none is raised).
    std::string LoadError(const std::string& source, const std::string& name = "test")
    {
        try {
            Load(source, name);
        } catch (const EngineHost::Code::CodeModuleError& error) {
            return error.what();
        }
        return {};
    }

private:
    EngineHost::Code::CodeModuleSettings m_settings;
};
