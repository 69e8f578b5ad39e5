/*
 * Teaches the component registry to build coloured panels and text lines from JSON fields. Each
 * registered factory checks its fields, places the object through PlaceByRectField, then adds the
 * component and returns it. The helpers report a badly shaped field as std::invalid_argument.
 */
#include "appmodules/InterfaceComponents.h"

#include "engine/code/ComponentTypes.h"
#include "engine/ui/Image.h"
#include "engine/ui/Text.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace AppModules {

namespace {

using EngineHost::Code::ComponentTypes;
using nlohmann::json;

// Returns the exception for the caller to throw. Three numbers for a colour give: Image: the field
// "color" must be 4 numbers.
std::invalid_argument FieldError(const std::string& type, const std::string& field, const std::string& shape)
{
    return std::invalid_argument(type + ": the field \"" + field + "\" must be " + shape);
}

// The count must match exactly, and each element is checked before conversion so that a string or
// null gets the field's own error.
std::vector<float> Numbers(const json& value, std::size_t count, const std::string& type, const std::string& field)
{
    if (!value.is_array() || value.size() != count)
        throw FieldError(type, field, std::to_string(count) + " numbers");
    std::vector<float> numbers;
    for (const json& number : value) {
        if (!number.is_number())
            throw FieldError(type, field, std::to_string(count) + " numbers");
        numbers.push_back(number.get<float>());
    }
    return numbers;
}

EngineHost::Color ColorField(const json& fields, const std::string& type)
{
    // Reading an absent key from a const json object is undefined, hence the test first. The
    // numbers are not clamped to a range here.
    if (!fields.contains("color"))
        return {};
    const auto c = Numbers(fields["color"], 4, type, "color");
    return {c[0], c[1], c[2], c[3]};
}

void PlaceByRectField(EngineHost::SceneObject& object, const json& fields, const std::string& type)
{
    if (!fields.contains("rect"))
        return;
    const json& rect = fields["rect"];
    if (!rect.is_object())
        throw FieldError(type, "rect", "an object");
    EngineHost::RectTransform& placed = object.rect();
    // Writes straight into the object's rectangle; an absent part keeps its current value. Errors
    // name the nested part, such as "rect.pivot".
    const auto Set = [&](const char* name, EngineHost::Vector2& target) {
        if (rect.contains(name)) {
            const auto v = Numbers(rect[name], 2, type, std::string("rect.") + name);
            target = {v[0], v[1]};
        }
    };
    Set("anchorMin", placed.anchorMin);
    Set("anchorMax", placed.anchorMax);
    Set("anchoredPosition", placed.anchoredPosition);
    Set("sizeDelta", placed.sizeDelta);
    Set("pivot", placed.pivot);
}

} // namespace

void RegisterInterfaceComponents()
{
    ComponentTypes::Register(
        "Image", [](EngineHost::SceneObject& object, const json& fields) -> EngineHost::Component& {
            // Parsed before the object is touched, so a bad colour leaves it unchanged.
            const EngineHost::Color color = ColorField(fields, "Image");
            PlaceByRectField(object, fields, "Image");
            auto& image = object.AddComponent<EngineHost::Image>();
            image.SetColor(color);
            return image;
        });
    ComponentTypes::Register("Text", [](EngineHost::SceneObject& object, const json& fields) -> EngineHost::Component& {
        // Checked up front because value() below would raise the JSON library's own type error. An
        // absent field gives empty text.
        if (fields.contains("text") && !fields["text"].is_string())
            throw FieldError("Text", "text", "a string");
        PlaceByRectField(object, fields, "Text");
        auto& text = object.AddComponent<EngineHost::Text>();
        text.SetText(fields.value("text", ""));
        return text;
    });
}

} // namespace AppModules
