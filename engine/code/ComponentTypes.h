#pragma once

#include "engine/Component.h"
#include "engine/SceneObject.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace EngineHost::Code {

class UnknownComponentTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Component types by name, for scenes built from descriptions and from loaded code. C++ types
// are registered by the app; types defined by loaded code live here too and go when the code
// modules close. Main thread only.
class ComponentTypes {
public:
    // Adds `make` to `object` a component of the type, set up from the description's fields.
    using Maker = std::function<Component&(SceneObject& object, const nlohmann::json& fields)>;

    // A later registration of the same name replaces the earlier one.
    static void Register(std::string typeName, Maker make);
    static bool Has(const std::string& typeName);
    // Throws UnknownComponentTypeError for a name nobody registered.
    static Component& Add(const std::string& typeName, SceneObject& object, const nlohmann::json& fields);
    static void Remove(const std::string& typeName);

    // For the code modules: types defined by loaded code.
    static void RegisterFromLoadedCode(std::string typeName, Maker make);
    static void RemoveLoadedCodeTypes();
};

} // namespace EngineHost::Code
