/*
 * Sorts a server's version list against a local one into per-entry verdicts. Each server entry is
 * looked up by name in the local list and given one verdict, with equal crc tested first and the
 * picture rules after it. Local names the server lacks are gathered in a second pass. Nothing is
 * read or downloaded here; the result depends on the arguments alone.
 */
#include "host/VersionComparison.h"

#include <algorithm>

namespace PreUpdateHost {

namespace {

bool IsPicture(const std::string& name, const std::string& marker)
{
    return name.find(marker) != std::string::npos && name.ends_with(".png");
}

// Per-app and per-channel pictures ("author_", "gamelogo_") are fetched only for this app or
// this channel.
bool PictureOfThisApp(
    const std::string& name, const std::string& marker, const std::string& appMarker, const std::string& channelPicture)
{
    // The app form matches as a substring, the channel form only as the whole name: for channel
    // 12, exactly backgrounds/author_12.png.
    return name.find(marker + appMarker) != std::string::npos || name == channelPicture;
}

} // namespace

VersionComparison CompareVersionLists(const GameAsset::VersionDictionary& local,
    const GameAsset::VersionDictionary& server, const std::string& appIdentifier, std::int32_t channelId)
{
    std::string appMarker = appIdentifier;
    // com.example.game becomes com_example_game, the form looked for in picture names.
    std::replace(appMarker.begin(), appMarker.end(), '.', '_');
    const std::string channel = std::to_string(channelId);
    const std::string authorPicture = "backgrounds/author_" + channel + ".png";
    const std::string logoPicture = "backgrounds/gamelogo_" + channel + ".png";

    VersionComparison comparison;
    for (const auto& [name, entry] : server) {
        ComparedEntry compared{entry, std::nullopt, EntryVerdict::New};
        if (const auto found = local.find(name); found != local.end())
            compared.local = found->second;
        // Comes first, so another app's picture with an equal crc counts as Unchanged, not
        // OtherAppPicture.
        if (compared.local && compared.local->crc == entry.crc)
            compared.verdict = EntryVerdict::Unchanged;
        else if (IsPicture(name, "author_") && !PictureOfThisApp(name, "author_", appMarker, authorPicture))
            compared.verdict = EntryVerdict::OtherAppPicture;
        else if (!IsPicture(name, "author_") && IsPicture(name, "gamelogo_") &&
            !PictureOfThisApp(name, "gamelogo_", appMarker, logoPicture))
            compared.verdict = EntryVerdict::OtherAppPicture;
        else
            compared.verdict = compared.local ? EntryVerdict::Changed : EntryVerdict::New;
        comparison.entries.push_back(std::move(compared));
    }
    for (const auto& [name, entry] : local) {
        if (!server.contains(name))
            comparison.onlyInLocal.push_back(entry);
    }
    return comparison;
}

} // namespace PreUpdateHost
