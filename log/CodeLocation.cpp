#include "log/CodeLocation.h"

#include <vector>

namespace Tessera::GameAssets {
namespace {

// Drops GCC's " [with T = ...]" note on template instances.
std::string_view WithoutTemplateNote(std::string_view text)
{
    const auto note = text.rfind(" [with ");
    if (note != std::string_view::npos && text.ends_with(']'))
        text = text.substr(0, note);
    return text;
}

// "ns::f()::<lambda()>::<lambda(int)>" names lambdas inside ns::f; the enclosing function is
// what the reader wants. GCC prints the enclosing function without its return type here.
std::string_view WithoutLambdaScopes(std::string_view text)
{
    const auto lambda = text.find("::<lambda");
    return lambda == std::string_view::npos ? text : text.substr(0, lambda);
}

// The text before the parameter list that closes the signature: the '(' matching the last ')'.
// Qualifiers after the list (const, noexcept, &) are skipped with it.
std::string_view WithoutParameters(std::string_view text)
{
    const auto close = text.rfind(')');
    if (close == std::string_view::npos)
        return text;
    int depth = 0;
    for (std::size_t i = close + 1; i-- > 0;) {
        if (text[i] == ')')
            ++depth;
        else if (text[i] == '(' && --depth == 0)
            return text.substr(0, i);
    }
    return text;
}

// Splits "ret ns::C<T>::name" into its "::" components, dropping the return type (everything up
// to the last space outside brackets). "operator..." takes the rest of the text as one name.
std::vector<std::string_view> Components(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (depth == 0 && text.substr(i).starts_with("operator") && i == start) {
            parts.push_back(text.substr(start));
            return parts;
        }
        if (c == '<' || c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == '>' || c == ')' || c == ']' || c == '}') {
            if (depth > 0)
                --depth;
        } else if (depth == 0 && c == ' ') {
            parts.clear(); // what came before was the return type or a specifier
            start = i + 1;
        } else if (depth == 0 && c == ':' && i + 1 < text.size() && text[i + 1] == ':') {
            parts.push_back(text.substr(start, i - start));
            start = i + 2;
            ++i;
        }
    }
    parts.push_back(text.substr(start));
    return parts;
}

std::string_view WithoutTemplateArguments(std::string_view name)
{
    if (name.starts_with("operator") || !name.ends_with('>'))
        return name;
    const auto open = name.find('<');
    return open == std::string_view::npos ? name : name.substr(0, open);
}

} // namespace

CodeLocation DescribeFunction(std::string_view signature)
{
    const std::string_view name = WithoutParameters(WithoutLambdaScopes(WithoutTemplateNote(signature)));
    const auto parts = Components(name);
    CodeLocation location;
    location.functionName = std::string(WithoutTemplateArguments(parts.back()));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (i > 0)
            location.className += "::";
        location.className += parts[i];
    }
    return location;
}

CodeLocation DescribeLocation(const EngineHost::CallerLocation& where)
{
    CodeLocation location = DescribeFunction(where.function_name());
    location.line = where.line();
    return location;
}

} // namespace Tessera::GameAssets
