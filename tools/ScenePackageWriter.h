#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <span>
#include <string>

namespace PreUpdateTools {

// One scene of a scene package: its name and its description,
// {"objects":[{"name":…,"parent":null or an earlier object's name,"active":…,"rect":{…},
//  "components":[{"type":…,"fields":{…}}]},…]}.
struct SceneDescription {
    std::string name;
    nlohmann::json description;
};

// The package entry that describes scene `name`.
std::string SceneEntryName(const std::string& sceneName);

// A description with one active root object that fills the screen and carries one component.
nlohmann::json SingleObjectScene(const std::string& objectName, const std::string& componentType,
    const nlohmann::json& fields = nlohmann::json::object());

// Writes an asset package (a zip) holding `<name>.scene.json` for every scene. Throws
// std::invalid_argument for a scene name that is empty or holds "/" or "\", a name given
// twice, or a description whose objects are not a list of named objects each of whose parent
// is an earlier object; nothing is written then.
void WriteScenePackage(const std::filesystem::path& file, std::span<const SceneDescription> scenes);

} // namespace PreUpdateTools
