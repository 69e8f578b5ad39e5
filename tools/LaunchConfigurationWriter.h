#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace PreUpdateTools {

// One text of the launch configuration; `language` 0 is the default text, language L is stored
// under the id L × 1000 + id.
struct LaunchTip {
    std::string type;
    std::int32_t id = 0;
    std::string text;
    std::int32_t language = 0;
};

// The launch configuration file gcode.xml: the launcher's texts, the splash timing and the
// host and path (no scheme) of the folder that serves the update-info script.
struct LaunchConfiguration {
    std::string webPath;
    std::optional<double> splashTime; // seconds until the splash picture has faded out
    std::optional<double> lightTime; // seconds the splash picture stays at full brightness
    std::vector<LaunchTip> tips;
};

// Language numbers of the texts StandardLaunchTips carries.
inline constexpr std::int32_t kChineseLanguage = 0; // the default texts
inline constexpr std::int32_t kEnglishLanguage = 1;

// Every text the launcher shows (status lines, progress formats, alerts), in Chinese as the
// default and in English as language 1.
std::vector<LaunchTip> StandardLaunchTips();

// A configuration with the standard texts, `webPath`, and the given splash timing.
LaunchConfiguration StandardLaunchConfiguration(std::string webPath, std::optional<double> splashTime = std::nullopt,
    std::optional<double> lightTime = std::nullopt);

// The XML text: <config> holding one <node type= id= str=/> per tip, "webpath" and
// "splashtime" first. Throws std::invalid_argument for a language whose ids leave 32 bits or
// a webpath that carries a scheme.
std::string LaunchConfigurationXml(const LaunchConfiguration& configuration);

} // namespace PreUpdateTools
