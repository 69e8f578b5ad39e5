#include "tools/ScenePackageWriter.h"

#include "tools/ZipWriter.h"

#include <set>
#include <stdexcept>
#include <vector>

namespace PreUpdateTools {
namespace {

using nlohmann::json;

void CheckDescription(const SceneDescription& scene)
{
    const auto bad = [&](const std::string& problem) {
        return std::invalid_argument("scene " + scene.name + ": " + problem);
    };
    if (scene.name.empty() || scene.name.find_first_of("/\\") != std::string::npos)
        throw std::invalid_argument("a scene name must be a plain non-empty name, not \"" + scene.name + "\"");
    if (!scene.description.is_object() || !scene.description.contains("objects") || !scene.description["objects"].is_array())
        throw bad("the description has no \"objects\" list");
    std::set<std::string> earlier;
    for (const json& object : scene.description["objects"]) {
        if (!object.is_object() || !object.contains("name") || !object["name"].is_string())
            throw bad("an object without a name");
        const std::string name = object["name"].get<std::string>();
        if (object.contains("parent") && !object["parent"].is_null()) {
            if (!object["parent"].is_string() || !earlier.contains(object["parent"].get<std::string>()))
                throw bad("object " + name + " names a parent that is not an earlier object");
        }
        if (object.contains("components")) {
            if (!object["components"].is_array())
                throw bad("object " + name + " has components that are not a list");
            for (const json& component : object["components"])
                if (!component.is_object() || !component.contains("type") || !component["type"].is_string())
                    throw bad("object " + name + " has a component without a type");
        }
        earlier.insert(name);
    }
}

} // namespace

std::string SceneEntryName(const std::string& sceneName)
{
    return sceneName + ".scene.json";
}

json SingleObjectScene(const std::string& objectName, const std::string& componentType, const json& fields)
{
    return json{{"objects",
                 json::array({json{{"name", objectName},
                                   {"parent", nullptr},
                                   {"active", true},
                                   {"rect",
                                    {{"anchorMin", {0, 0}},
                                     {"anchorMax", {1, 1}},
                                     {"anchoredPosition", {0, 0}},
                                     {"sizeDelta", {0, 0}},
                                     {"pivot", {0.5, 0.5}}}},
                                   {"components", json::array({json{{"type", componentType}, {"fields", fields}}})}}})}};
}

void WriteScenePackage(const std::filesystem::path& file, std::span<const SceneDescription> scenes)
{
    std::set<std::string> names;
    std::vector<ZipFileEntry> entries;
    for (const SceneDescription& scene : scenes) {
        CheckDescription(scene);
        if (!names.insert(scene.name).second)
            throw std::invalid_argument("scene " + scene.name + " is described twice");
        entries.push_back(TextEntry(SceneEntryName(scene.name), scene.description.dump(2)));
    }
    WriteZipArchive(file, entries);
}

} // namespace PreUpdateTools
