/*
 * Maps component type names to maker functions in one process-wide table, where a flag on each
 * entry lets the types that came from loaded code be dropped together while the app's own stay.
 */
#include "engine/code/ComponentTypes.h"

#include "engine/MainThread.h"

#include <map>

namespace EngineHost::Code {
namespace {

struct TypeEntry {
    ComponentTypes::Maker make;
    bool fromLoadedCode = false;
};

std::map<std::string, TypeEntry>& Types() // main thread only
{
    // Function-local, so the map is constructed by whichever call comes first, whatever the order
    // of static initialisation.
    static std::map<std::string, TypeEntry> types;
    return types;
}

} // namespace

void ComponentTypes::Register(std::string typeName, Maker make)
{
    AssertMainThread();
    Types()[std::move(typeName)] = TypeEntry{std::move(make), false};
}

void ComponentTypes::RegisterFromLoadedCode(std::string typeName, Maker make)
{
    AssertMainThread();
    // Replaces the whole entry, flag included: a name the app registered first counts as loaded
    // code from here on.
    Types()[std::move(typeName)] = TypeEntry{std::move(make), true};
}

bool ComponentTypes::Has(const std::string& typeName) { return Types().contains(typeName); }

Component& ComponentTypes::Add(const std::string& typeName, SceneObject& object, const nlohmann::json& fields)
{
    AssertMainThread();
    const auto type = Types().find(typeName);
    if (type == Types().end())
        throw UnknownComponentTypeError("unknown component type '" + typeName + "'");
    // A copy: the maker may run loaded code that registers types.
    const Maker make = type->second.make;
    return make(object, fields);
}

void ComponentTypes::Remove(const std::string& typeName) { Types().erase(typeName); }

void ComponentTypes::RemoveLoadedCodeTypes()
{
    std::erase_if(Types(), [](const auto& entry) { return entry.second.fromLoadedCode; });
}

} // namespace EngineHost::Code
