/*
 * Builds the launcher's configuration and turns it into XML. A fixed table and the launcher's own
 * alert texts become a flat list of tips, one per language, which is combined with the web path
 * and splash times. Checks wait until the XML is made: a web path with a scheme or an id beyond 32
 * bits is refused there, not when the configuration is put together.
 */
#include "tools/LaunchConfigurationWriter.h"

#include "launcher/QuestionTips.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <limits>
#include <sstream>
#include <stdexcept>

namespace PreUpdateTools {
namespace {

// One row holds both languages of a text under one type and id; StandardLaunchTips makes two tips
// of it.
struct TipText {
    const char* type;
    std::int32_t id;
    const char* chinese;
    const char* english;
};

// "{0}" stays verbatim: the launcher formats these texts itself.
constexpr TipText kStandardTexts[] = {
    {"loading", 1, "正在初始化游戏...", "Starting the game..."},
    {"loading", 2, "正在加载游戏代码...", "Loading the game code..."},
    {"loading", 3, "正在下载更新 {0}%", "Downloading the update {0}%"},
    {"loading", 4, "当前不是WiFi网络,本次更新需要下载{0}MB,是否继续?",
        "You are not on Wi-Fi; this update downloads {0} MB. Continue?"},
    {"loading", 5, "部分文件下载失败,请检查网络后重试",
        "Some files could not be downloaded; check the network and try again"},
    {"loading", 6, "网络连接失败,请检查网络后重试", "The network cannot be reached; check it and try again"},
    {"loading", 7, "正在检查更新...", "Checking for updates..."},
    {"extract", 1, "正在准备资源", "Preparing the resources"},
    {"extract", 2, "正在解压资源", "Unpacking the resources"},
    {"error", 1, "网络异常,请检查网络设置", "Network error; check the network settings"},
    {"error", 2, "资源加载失败,请重新启动游戏", "The game data could not be loaded; restart the game"},
    {"error", 3, "资源解压失败,请检查存储空间", "The resources could not be unpacked; check the free storage"},
};

// Computes in 64 bits, so that the range is checked before narrowing. Tip 3 is stored as 3 in
// language 0 and as 1003 in language 1. Language 2147483 with id 647 gives 2147483647 and still
// fits; id 648 throws. Ids from 0 to 999 keep the languages apart.
std::int32_t StoredId(const LaunchTip& tip)
{
    const std::int64_t id = static_cast<std::int64_t>(tip.language) * 1000 + tip.id;
    if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max())
        throw std::invalid_argument(
            fmt::format("tip {} {} of language {} has no 32-bit id", tip.type, tip.id, tip.language));
    return static_cast<std::int32_t>(id);
}

// pugixml copies the strings it is given, so the temporary made from the id may die at the end of
// its line. Characters such as "&" are escaped when the document is saved.
void AddNode(pugi::xml_node& root, const std::string& type, std::int32_t id, const std::string& text)
{
    pugi::xml_node node = root.append_child("node");
    node.append_attribute("type") = type.c_str();
    node.append_attribute("id") = std::to_string(id).c_str();
    node.append_attribute("str") = text.c_str();
}

} // namespace

std::vector<LaunchTip> StandardLaunchTips()
{
    std::vector<LaunchTip> tips;
    for (const TipText& text : kStandardTexts) {
        tips.push_back(LaunchTip{.type = text.type, .id = text.id, .text = text.chinese, .language = kChineseLanguage});
        tips.push_back(LaunchTip{.type = text.type, .id = text.id, .text = text.english, .language = kEnglishLanguage});
    }
    // The alerts that ask before the downloads, with the launcher's own texts.
    for (const GamePreUpdate::QuestionTip& text : GamePreUpdate::kQuestionTips) {
        // The enumerator's value is the tip id, and these tips share the type "error" with the
        // rows of the table.
        const auto id = static_cast<std::int32_t>(text.type);
        tips.push_back(LaunchTip{.type = "error", .id = id, .text = text.chinese, .language = kChineseLanguage});
        tips.push_back(LaunchTip{.type = "error", .id = id, .text = text.english, .language = kEnglishLanguage});
    }
    return tips;
}

LaunchConfiguration StandardLaunchConfiguration(
    std::string webPath, std::optional<double> splashTime, std::optional<double> lightTime)
{
    return LaunchConfiguration{
        .webPath = std::move(webPath), .splashTime = splashTime, .lightTime = lightTime, .tips = StandardLaunchTips()};
}

std::string LaunchConfigurationXml(const LaunchConfiguration& configuration)
{
    if (configuration.webPath.find("://") != std::string::npos)
        throw std::invalid_argument(
            "the webpath \"" + configuration.webPath + "\" must name host and path without a scheme");
    pugi::xml_document document;
    // Added by hand because the declaration pugixml writes by default names no encoding.
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "utf-8";
    pugi::xml_node root = document.append_child("config");
    AddNode(root, "webpath", 1, configuration.webPath);
    // Shortest round-trip text, read back by the launcher's number parser.
    if (configuration.splashTime)
        AddNode(root, "splashtime", 1, fmt::format("{}", *configuration.splashTime));
    // Both times use the type "splashtime" and differ by id: 1 for the fade-out, 2 for full
    // brightness. An unset time leaves out its node, while a time of 0 is written.
    if (configuration.lightTime)
        AddNode(root, "splashtime", 2, fmt::format("{}", *configuration.lightTime));
    for (const LaunchTip& tip : configuration.tips)
        AddNode(root, tip.type, StoredId(tip), tip.text);
    std::ostringstream text;
    // The output encoding has to agree with the one named in the declaration above.
    document.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
    return text.str();
}

} // namespace PreUpdateTools
