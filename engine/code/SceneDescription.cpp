/*
 * Turns JSON scene descriptions into registered scenes and, later, into live objects.
 * RegisterDescribedScenes walks a package's entries, parses each matching one and hands the result
 * to the scene manager inside a factory. The Read functions check the JSON's shape and throw on
 * the first problem, so a factory made here holds a description that was read completely.
 * BuildScene runs when the factory is called and creates objects in list order, which is why
 * parents have to come before their children. Errors in the description stop it being registered,
 * while errors in a single component only cost that component.
 */
#include "engine/code/SceneDescription.h"

#include "engine/AsciiText.h"
#include "engine/Engine.h"
#include "engine/ErrorText.h"
#include "engine/Log.h"
#include "engine/MainThread.h"
#include "engine/SceneBuild.h"
#include "engine/code/ComponentTypes.h"
#include "engine/web/AssetPackage.h"

#include <algorithm>
#include <atomic>
#include <map>

namespace EngineHost::Code {
namespace {

using nlohmann::json;

constexpr std::string_view kDescriptionSuffix = ".scene.json";

// The place is given as a path into the JSON, such as objects[2].rect.pivot, which the Read
// functions lengthen as they descend.
[[noreturn]] void Fail(const std::string& where, const std::string& problem)
{
    throw SceneDescriptionError("scene description: " + where + ": " + problem);
}

// An absent key gives an empty optional, so the engine's own value is kept. A key that is present
// but null is an error, unlike a null "rect" as a whole.
std::optional<Vector2> ReadVector(const json& rect, const char* key, const std::string& where)
{
    const auto field = rect.find(key);
    if (field == rect.end())
        return std::nullopt;
    if (!field->is_array() || field->size() != 2 || !(*field)[0].is_number() || !(*field)[1].is_number())
        Fail(where + ".rect." + key, "two numbers expected");
    return Vector2{(*field)[0].get<float>(), (*field)[1].get<float>()};
}

RectDescription ReadRect(const json& object, const std::string& where)
{
    const auto rect = object.find("rect");
    if (rect == object.end() || rect->is_null())
        return {};
    if (!rect->is_object())
        Fail(where + ".rect", "an object expected");
    // Braced initialisers are evaluated from left to right, so with several bad fields the first
    // in this order is the one reported.
    return RectDescription{ReadVector(*rect, "anchorMin", where), ReadVector(*rect, "anchorMax", where),
        ReadVector(*rect, "anchoredPosition", where), ReadVector(*rect, "sizeDelta", where),
        ReadVector(*rect, "pivot", where)};
}

ComponentDescription ReadComponent(const json& component, const std::string& where)
{
    if (!component.is_object())
        Fail(where, "an object expected");
    const auto type = component.find("type");
    // The order of these tests matters: the string may only be referenced once the value is known
    // to exist and to be a string.
    if (type == component.end() || !type->is_string() || type->get_ref<const std::string&>().empty())
        Fail(where + ".type", "a component type name expected");
    ComponentDescription description{type->get<std::string>()};
    // Any value other than null is taken as it is, even one that is not an object; judging the
    // contents is left to ComponentTypes::Add when the scene is built.
    if (const auto fields = component.find("fields"); fields != component.end() && !fields->is_null())
        description.fields = *fields;
    return description;
}

// The earlier list holds only the objects already read, not this one. An object therefore cannot
// name itself or a later object as parent, unless an earlier one shares that name, and the
// hierarchy cannot contain a cycle.
ObjectDescription ReadObject(
    const json& object, const std::string& where, const std::vector<ObjectDescription>& earlier)
{
    if (!object.is_object())
        Fail(where, "an object expected");
    ObjectDescription description;
    const auto name = object.find("name");
    if (name == object.end() || !name->is_string())
        Fail(where + ".name", "a name expected");
    description.name = name->get<std::string>();
    if (const auto parent = object.find("parent"); parent != object.end() && !parent->is_null()) {
        if (!parent->is_string())
            Fail(where + ".parent", "the name of an earlier object or null expected");
        const std::string& parentName = parent->get_ref<const std::string&>();
        const bool known =
            std::any_of(earlier.begin(), earlier.end(), [&](const auto& other) { return other.name == parentName; });
        if (!known)
            Fail(where + ".parent", "no earlier object is named \"" + parentName + "\"");
        description.parent = parentName;
    }
    // Null is refused here, whereas for "parent", "rect" and "components" it counts as absent.
    if (const auto active = object.find("active"); active != object.end()) {
        if (!active->is_boolean())
            Fail(where + ".active", "true or false expected");
        description.active = active->get<bool>();
    }
    description.rect = ReadRect(object, where);
    if (const auto components = object.find("components"); components != object.end() && !components->is_null()) {
        if (!components->is_array())
            Fail(where + ".components", "an array expected");
        for (std::size_t i = 0; i < components->size(); ++i)
            description.components.push_back(
                ReadComponent((*components)[i], where + ".components[" + std::to_string(i) + "]"));
    }
    return description;
}

// Writes only the fields that were given, so the others keep the values the new object came with.
void ApplyRect(RectTransform& rect, const RectDescription& description)
{
    if (description.anchorMin)
        rect.anchorMin = *description.anchorMin;
    if (description.anchorMax)
        rect.anchorMax = *description.anchorMax;
    if (description.anchoredPosition)
        rect.anchoredPosition = *description.anchoredPosition;
    if (description.sizeDelta)
        rect.sizeDelta = *description.sizeDelta;
    if (description.pivot)
        rect.pivot = *description.pivot;
}

bool EndsWithDescriptionSuffix(const std::string& path)
{
    // A bare ".scene.json" names no scene.
    return path.size() > kDescriptionSuffix.size() && EndsWithNoCase(path, kDescriptionSuffix);
}

// Expects a path that passed EndsWithDescriptionSuffix; on a shorter name the subtraction would
// wrap. The suffix is cut by length, so its letter case does not matter: "ui/Main.scene.json" has
// a file name of 15 characters, loses 11 and gives "Main".
std::string SceneNameOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
    return fileName.substr(0, fileName.size() - kDescriptionSuffix.size());
}

} // namespace

SceneDescription SceneDescription::FromJson(const json& description)
{
    if (!description.is_object())
        Fail("top level", "an object expected");
    const auto objects = description.find("objects");
    if (objects == description.end() || !objects->is_array())
        Fail("objects", "an array expected");
    SceneDescription scene;
    // ReadObject finishes before push_back changes the list, so the reference it receives shows
    // exactly the objects before this one.
    for (std::size_t i = 0; i < objects->size(); ++i)
        scene.objects.push_back(ReadObject((*objects)[i], "objects[" + std::to_string(i) + "]", scene.objects));
    return scene;
}

SceneDescription SceneDescription::Parse(std::span<const std::uint8_t> bytes)
{
    // With exceptions turned off, the parser reports bad input as a discarded value, which becomes
    // the same error type as every other problem.
    const json parsed = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (parsed.is_discarded())
        Fail("top level", "not JSON");
    return FromJson(parsed);
}

void BuildScene(Engine& engine, const std::string& sceneName, const SceneDescription& description)
{
    // The creation steps run once every described object and component exists.
    SceneBuild build(engine);
    // Names may repeat, and a later object replaces the earlier entry. With objects A, A and then
    // B under A, B is attached to the second A.
    std::map<std::string, SceneObject*> byName;
    for (const ObjectDescription& objectDescription : description.objects) {
        SceneObject* parent = nullptr;
        if (objectDescription.parent) {
            const auto found = byName.find(*objectDescription.parent);
            // ReadObject already refuses this, but a SceneDescription can also be filled in
            // directly by code. Unlike a bad component, a missing parent ends the build with an
            // exception.
            if (found == byName.end())
                Fail("object \"" + objectDescription.name + "\"",
                    "no earlier object is named \"" + *objectDescription.parent + "\"");
            parent = found->second;
        }
        SceneObject& object = engine.CreateObject(objectDescription.name, parent);
        byName[objectDescription.name] = &object;
        // The active flag and the rectangle are set before any component is added, so adding a
        // component finds the object already laid out.
        object.SetActive(objectDescription.active);
        ApplyRect(object.rect(), objectDescription.rect);
        for (const ComponentDescription& component : objectDescription.components) {
            const std::string where = "Scene '" + sceneName + "', object '" + object.name() + "': ";
            if (!ComponentTypes::Has(component.type)) {
                Log::Error(where + "unknown component type '" + component.type + "'; the component is skipped");
                continue;
            }
            // Caught for each component, so that one refusing its fields does not keep the
            // remaining components and objects from being created.
            try {
                ComponentTypes::Add(component.type, object, component.fields);
            } catch (const std::exception& error) {
                Log::Error(where + "component '" + component.type +
                    "' could not be added; it is skipped: " + ErrorText(error));
            }
        }
    }
}

void RegisterDescribedScene(
    SceneManager& scenes, const std::string& sceneName, std::shared_ptr<const SceneDescription> description)
{
    // The factory holds its own copy of the name and a share of the description, so both outlive
    // this call and the scene can be built more than once from the same data.
    scenes.Register(
        sceneName, [sceneName, description](Engine& engine) { BuildScene(engine, sceneName, *description); });
}

namespace {
// Atomic because any thread may read or change it; the default comes to 4194304 bytes.
std::atomic<std::size_t> sMaximumDescriptionBytes{std::size_t{4} * 1024 * 1024};
} // namespace

std::size_t MaximumSceneDescriptionBytes() { return sMaximumDescriptionBytes.load(); }

void SetMaximumSceneDescriptionBytes(std::size_t bytes) { sMaximumDescriptionBytes.store(bytes); }

void RegisterDescribedScenes(const AssetPackage& package)
{
    if (!MainThread::IsCurrent() || !Engine::HasCurrent())
        return;
    SceneManager& scenes = Engine::Current().scenes();
    for (const std::string& path : package.EntryPaths()) {
        if (!EndsWithDescriptionSuffix(path))
            continue;
        const std::string sceneName = SceneNameOf(path);
        // Tested before the entry is loaded, so a name already taken costs no reading or parsing.
        // Folders are not part of the name: of "a/Main.scene.json" and "b/Main.scene.json", the
        // first one registered wins.
        if (scenes.IsRegistered(sceneName))
            continue;
        try {
            // The limit is fetched anew for each entry, so a change made meanwhile applies to the
            // entries that follow. An entry that yields no asset is passed over without a log
            // line.
            const auto asset = package.LoadAsset(path, MaximumSceneDescriptionBytes());
            if (!asset)
                continue;
            // Parsing happens now and not when the scene is built, so a bad description is logged
            // with its path here and the loop goes on to the next entry.
            RegisterDescribedScene(
                scenes, sceneName, std::make_shared<const SceneDescription>(SceneDescription::Parse(asset->bytes())));
        } catch (const std::exception& error) {
            Log::Error(
                "The description of scene '" + sceneName + "' (" + path + ") cannot be used: " + ErrorText(error));
        }
    }
}

} // namespace EngineHost::Code
