/*
 * Asks fontconfig for its best match for a simplified Chinese pattern and accepts the font's file
 * only when that match has the needed characters. The configuration is loaded for the one call and
 * released before the result is judged.
 */
#include "screen/FontLookup.h"

#include "screen/ScreenError.h"

#include <fontconfig/fontconfig.h>

#include <memory>

namespace PreUpdateScreen {
namespace {

struct PatternFree {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

// Characters every launcher text may use: "中文" and a Latin letter.
constexpr FcChar32 kNeededCharacters[] = {0x4E2D, 0x6587, 'A'};

bool DrawsNeededCharacters(FcPattern* font)
{
    // The character set still belongs to the font's pattern, so it is not freed here.
    FcCharSet* characters = nullptr;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &characters) != FcResultMatch)
        return false;
    for (const FcChar32 character : kNeededCharacters) {
        if (!FcCharSetHasChar(characters, character))
            return false;
    }
    return true;
}

} // namespace

std::string FindChineseFont()
{
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config)
        throw ScreenError("fontconfig could not load its configuration; install the Debian package fontconfig");
    std::string found;
    {
        // Both patterns live in this block so that they are freed before the configuration is
        // destroyed.
        Pattern pattern(FcNameParse(reinterpret_cast<const FcChar8*>(":lang=zh-cn")));
        FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
        FcDefaultSubstitute(pattern.get());
        FcResult result = FcResultNoMatch;
        Pattern match(FcFontMatch(config, pattern.get(), &result));
        // The string found through this pointer belongs to `match`; copying it into `found` keeps
        // it past the block.
        FcChar8* file = nullptr;
        if (match && result == FcResultMatch && DrawsNeededCharacters(match.get()) &&
            FcPatternGetString(match.get(), FC_FILE, 0, &file) == FcResultMatch)
            found = reinterpret_cast<const char*>(file);
    }
    FcConfigDestroy(config);
    if (found.empty())
        throw ScreenError(
            std::string("No installed font draws Chinese texts; install the Debian package ") + kChineseFontPackages);
    return found;
}

} // namespace PreUpdateScreen
