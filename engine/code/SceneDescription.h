#pragma once

#include "engine/Math.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// A scene described as data: the objects it creates, in order, with their parents, active
// flags, layout rectangles and components by type name. An asset package entry
// `<name>.scene.json` describes the scene `<name>`:
//
//   {"objects": [{"name": "Root", "parent": null, "active": true,
//                 "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "anchoredPosition": [0, 0],
//                          "sizeDelta": [0, 0], "pivot": [0.5, 0.5]},
//                 "components": [{"type": "GameMain", "fields": {...}}]}]}
//
// "parent" names an earlier object (null or absent: a root); "active" defaults to true; every
// "rect" field is optional and keeps the engine's default when absent; "fields" defaults to an
// empty object.
namespace EngineHost {
class AssetPackage;
class Engine;
class SceneManager;
} // namespace EngineHost

namespace EngineHost::Code {

class SceneDescriptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ComponentDescription {
    std::string type;
    nlohmann::json fields = nlohmann::json::object();
};

struct RectDescription {
    std::optional<Vector2> anchorMin;
    std::optional<Vector2> anchorMax;
    std::optional<Vector2> anchoredPosition;
    std::optional<Vector2> sizeDelta;
    std::optional<Vector2> pivot;
};

struct ObjectDescription {
    std::string name;
    std::optional<std::string> parent;
    bool active = true;
    RectDescription rect;
    std::vector<ComponentDescription> components;
};

struct SceneDescription {
    std::vector<ObjectDescription> objects;

    // Throws SceneDescriptionError naming the first problem.
    static SceneDescription FromJson(const nlohmann::json& description);
    static SceneDescription Parse(std::span<const std::uint8_t> bytes);
};

// Creates the described objects in `engine`. A component of a type nobody registered, or whose
// type refuses its fields, is one error line and is left out; the rest of the scene is built.
void BuildScene(Engine& engine, const std::string& sceneName, const SceneDescription& description);

// Registers `sceneName` with `scenes` as a factory building `description` (replacing a scene
// of that name).
void RegisterDescribedScene(
    SceneManager& scenes, const std::string& sceneName, std::shared_ptr<const SceneDescription> description);

// The largest scene description read (default 4 MiB: a scene of thousands of objects is a few
// hundred kilobytes); a larger one is refused unread. Any thread.
std::size_t MaximumSceneDescriptionBytes();
void SetMaximumSceneDescriptionBytes(std::size_t bytes);

// Registers every scene `package` describes with the running engine, unless a scene of that
// name is already registered. A description that cannot be read is one error line. Does
// nothing without a running engine or off the main thread (a package opened on another thread
// is registered by whoever hands it to the main thread, with this same call).
void RegisterDescribedScenes(const AssetPackage& package);

} // namespace EngineHost::Code
