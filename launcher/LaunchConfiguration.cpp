/*
 * Turns launch configuration text into the tip table and supplies the small text helpers around
 * it. ReadLaunchConfiguration parses the XML, passes each id through ParseInt32 and stores the
 * accepted nodes, so one bad node costs only itself. The number parsers share one scheme: trim,
 * drop a plus sign, then require that the whole rest is a number. FormatTip and
 * BackgroundPictureNames only build strings and keep no state.
 */
#include "launcher/LaunchConfiguration.h"

#include "engine/Log.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <string>

namespace GamePreUpdate {

namespace {

std::string_view Trimmed(std::string_view text)
{
    constexpr std::string_view kBlanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(kBlanks);
    // Text of blanks only ends here, because the length below needs a first and a last character.
    // For " 42 " these are at 1 and 2, which gives length 2.
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string Underscored(std::string_view text)
{
    std::string result(text);
    std::replace(result.begin(), result.end(), '.', '_');
    return result;
}

} // namespace

std::optional<std::int32_t> ParseInt32(std::string_view text)
{
    text = Trimmed(text);
    // from_chars accepts a minus sign but no plus, so the plus is taken off first.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text: "12abc" stops at the "a". A value beyond the range,
    // such as 2147483648, comes back as an error code.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<float> ParseSeconds(std::string_view text)
{
    text = Trimmed(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    float value = 0;
    // from_chars ignores the locale, so the decimal separator is a point on every device.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

int ReadLaunchConfiguration(std::string_view xml, GameAsset::Utility::TipTable& table)
{
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        EngineHost::Log::Warning(std::string("launch configuration is not well-formed XML (") + parsed.description() +
            " at byte " + std::to_string(parsed.offset) + "); no tip read");
        return 0;
    }
    int stored = 0;
    for (const pugi::xpath_node& selected : document.select_nodes("//node")) {
        const pugi::xml_node node = selected.node();
        const pugi::xml_attribute type = node.attribute("type");
        const pugi::xml_attribute id = node.attribute("id");
        const pugi::xml_attribute str = node.attribute("str");
        // A missing attribute yields an empty string from value(), so the warning can quote all of
        // them. An attribute that is present but empty passes this test.
        if (!type || !id || !str) {
            EngineHost::Log::Warning(std::string("launch configuration: a node lacks its type, id or str (type \"") +
                type.value() + "\", id \"" + id.value() + "\"); skipped");
            continue;
        }
        const std::optional<std::int32_t> number = ParseInt32(id.value());
        if (!number) {
            EngineHost::Log::Warning(std::string("launch configuration: the id \"") + id.value() +
                "\" of a node of type \"" + type.value() + "\" is not a 32-bit integer; skipped");
            continue;
        }
        // Indexing creates the entry for a new type or id. A replaced text is counted again in the
        // result.
        table[type.value()][*number] = str.value();
        ++stored;
    }
    return stored;
}

std::string FormatTip(std::string_view format, std::string_view value)
{
    constexpr std::string_view kPlaceholder = "{0}";
    std::string result;
    std::size_t from = 0;
    // The search resumes behind each placeholder in the format, so a "{0}" inside the value stays
    // as it is. "{0}/{0}" with "5" gives "5/5".
    for (auto at = format.find(kPlaceholder); at != std::string_view::npos; at = format.find(kPlaceholder, from)) {
        result.append(format.substr(from, at - from)).append(value);
        from = at + kPlaceholder.size();
    }
    result.append(format.substr(from));
    return result;
}

std::array<std::string, 3> BackgroundPictureNames(std::string_view identifier, std::string_view version)
{
    const std::string app = Underscored(identifier);
    // Identifier "com.a.b" with version "1.2" gives "backgrounds/preupdatebg_com_a_b_1_2.png"
    // first.
    return {"backgrounds/preupdatebg_" + app + "_" + Underscored(version) + ".png",
        "backgrounds/preupdatebg_" + app + ".png", "backgrounds/preupdatebg.png"};
}

} // namespace GamePreUpdate
