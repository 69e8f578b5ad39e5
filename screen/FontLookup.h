#pragma once

#include <string>

namespace PreUpdateScreen {

// The Debian packages whose fonts draw the launcher's Chinese texts, named in the error.
inline constexpr const char* kChineseFontPackages = "fonts-wqy-microhei (or fonts-noto-cjk)";

// The file of an installed font that has Chinese glyphs, found through fontconfig. Throws
// ScreenError naming the packages to install when there is none: fontconfig's nearest match
// for a Chinese pattern may be a Latin font, so the match's own character set is checked.
std::string FindChineseFont();

} // namespace PreUpdateScreen
