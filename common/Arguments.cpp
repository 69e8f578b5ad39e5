/*
 * Turns a loosely typed argument into text by visiting its variant with one overload for each type
 * it can hold.
 */
#include "common/Arguments.h"

#include "engine/ErrorText.h"

#include <fmt/format.h>

namespace Tessera::Common {

std::string Argument::ToString() const
{
    struct Visitor {
        std::string operator()(const std::string& text) const { return text; }
        std::string operator()(std::int32_t value) const { return std::to_string(value); }
        std::string operator()(std::int64_t value) const { return std::to_string(value); }
        // fmt's default is the shortest text that reads back to the same value.
        std::string operator()(float value) const { return fmt::format("{}", value); }
        // Float has its own overload above because 0.1f widened to double would print as
        // 0.10000000149011612 instead of 0.1.
        std::string operator()(double value) const { return fmt::format("{}", value); }
        std::string operator()(bool value) const { return value ? "True" : "False"; }
        std::string operator()(const std::exception_ptr& error) const { return EngineHost::ErrorText(error); }
        // The pointer's type is erased, so only its presence can be told.
        std::string operator()(const ObjectValue& object) const { return object ? "object" : "null"; }
    };
    return std::visit(Visitor{}, m_value);
}

} // namespace Tessera::Common
