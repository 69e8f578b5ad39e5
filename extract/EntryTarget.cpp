#include "extract/EntryTarget.h"

#include <cctype>

namespace Tessera::GameAssets {
namespace {

bool StartsWithDrive(const std::string& relative)
{
    return relative.size() >= 2 && std::isalpha(static_cast<unsigned char>(relative[0])) && relative[1] == ':';
}

// Why `relative` (already without its root) could reach outside the folder; empty when it cannot.
std::string WhyUnsafe(const std::filesystem::path& relative)
{
    const std::string text = relative.generic_string();
    // On a platform where "\" separates folders, "..\x" or "C:\x" would climb out; refuse it here
    // too, so that an archive behaves the same everywhere.
    if (text.find('\\') != std::string::npos)
        return "a backslash in the entry name";
    if (StartsWithDrive(text))
        return "a drive in the entry name";
    if (relative.is_absolute() || relative.has_root_path())
        return "an absolute entry name";
    for (const auto& element : relative) {
        if (element == "..")
            return "a \"..\" element in the entry name";
    }
    return {};
}

} // namespace

EntryTarget EntryTarget::Resolve(std::string_view outPath, std::string_view name)
{
    EntryTarget result;
    std::filesystem::path relative(name);
    if (relative.has_root_path())
        relative = relative.relative_path();
    if (relative.empty())
        return result;
    result.target = std::filesystem::path(outPath) / relative;
    result.reason = WhyUnsafe(relative);
    result.verdict = result.reason.empty() ? Verdict::Write : Verdict::Refused;
    if (!result.reason.empty())
        result.reason =
            "zip entry " + std::string(name) + " leads outside " + std::string(outPath) + ": " + result.reason;
    return result;
}

} // namespace Tessera::GameAssets
