/*
 * Checks named scene descriptions and packs them as JSON text entries into one zip archive.
 * WriteScenePackage runs each scene through CheckDescription, turns it into an in-memory entry,
 * and hands the list to WriteZipArchive only after the last scene has passed. SingleObjectScene
 * builds a description that can be passed in that way.
 */
#include "tools/ScenePackageWriter.h"

#include "engine/code/SceneDescription.h"
#include "tools/ZipWriter.h"

#include <set>
#include <stdexcept>
#include <vector>

namespace PreUpdateTools {

using nlohmann::json;

namespace {

// The engine's own reader decides: a package the tools write is one the scene builder reads.
void CheckDescription(const SceneDescription& scene)
{
    if (scene.name.empty() || scene.name.find_first_of("/\\") != std::string::npos)
        throw std::invalid_argument("a scene name must be a plain non-empty name, not \"" + scene.name + "\"");
    try {
        // Parsing is done only for its exceptions; the result is dropped, and the rethrow adds the
        // scene's name.
        EngineHost::Code::SceneDescription::FromJson(scene.description);
    } catch (const EngineHost::Code::SceneDescriptionError& error) {
        throw std::invalid_argument("scene " + scene.name + ": " + error.what());
    }
}

} // namespace

std::string SceneEntryName(const std::string& sceneName) { return sceneName + ".scene.json"; }

json SingleObjectScene(const std::string& objectName, const std::string& componentType, const json& fields)
{
    // The lists are spelled json::array because a brace list of string-first pairs, such as the
    // rect, turns into an object; {0, 0} stays a two-number array.
    return json{{"objects",
        json::array({json{{"name", objectName}, {"parent", nullptr}, {"active", true},
            {"rect",
                {{"anchorMin", {0, 0}}, {"anchorMax", {1, 1}}, {"anchoredPosition", {0, 0}}, {"sizeDelta", {0, 0}},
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
