/*
 * Chooses the text of an alert and formats the figures put into it. The loaded tips table comes
 * first, and the built-in list serves when it has no text.
 */
#include "launcher/QuestionTips.h"

#include "launcher/LaunchConfiguration.h"
#include "storage/Utility.h"

#include <fmt/format.h>

namespace GamePreUpdate {

using GameAsset::Utility;

std::string QuestionTipText(UpdateAlertType type)
{
    std::string text = Utility::GetLoadingTips("error", static_cast<std::int32_t>(type));
    if (!text.empty())
        return text;
    // A type missing from this list too ends in the empty text below.
    for (const QuestionTip& tip : kQuestionTips)
        if (tip.type == type)
            return Utility::sLanguageId == 0 ? tip.chinese : tip.english;
    return text;
}

std::string Megabytes(std::uint64_t bytes)
{
    // Uses binary megabytes: 1,572,864 bytes give "1.50".
    return fmt::format("{:.2f}", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

// "{0} of {1}" with "3" and "10" first becomes "{0} of 10"; FormatTip then puts in "3".
std::string FormatTip2(const std::string& format, const std::string& first, const std::string& second)
{
    // Both are figures, which hold no placeholder: the order of the two passes does not matter.
    constexpr std::string_view kSecond = "{1}";
    std::string withSecond;
    std::size_t from = 0;
    for (auto at = format.find(kSecond); at != std::string::npos; at = format.find(kSecond, from)) {
        withSecond.append(format, from, at - from).append(second);
        // The search goes on after the placeholder in `format`, so inserted text is never searched
        // again.
        from = at + kSecond.size();
    }
    withSecond.append(format, from);
    return FormatTip(withSecond, first);
}

} // namespace GamePreUpdate
