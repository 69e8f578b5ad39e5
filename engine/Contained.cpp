/*
 * Turns an exception caught by RunContained into a log entry, and builds the text that says which
 * step of which component it escaped from.
 */
#include "engine/Contained.h"

#include "engine/Component.h"
#include "engine/ErrorText.h"
#include "engine/Log.h"
#include "engine/SceneObject.h"

namespace EngineHost {

void LogEscapedException(const std::exception_ptr& error, const std::string& origin)
{
    Log::Write(LogLevel::Exception, ErrorText(error) + " (in " + origin + ")", origin + "\n");
}

std::string ComponentOrigin(std::string_view step, const Component* component)
{
    std::string origin(step);
    if (!component)
        return origin;
    origin += " of " + component->TypeName();
    // Without its object the component is still named by type, as in "Update of Spinner".
    if (const SceneObject* object = component->sceneObjectIfPresent())
        origin += " on \"" + object->name() + "\"";
    return origin;
}

} // namespace EngineHost
