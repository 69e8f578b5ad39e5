#pragma once

#include "storage/BundleInfo.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace PreUpdateHost {

// Why a launch fetches, or leaves alone, one entry of the server's list.
enum class EntryVerdict {
    New, // not in the local list: fetched
    Changed, // in the local list with another crc: fetched
    Unchanged, // same crc in both lists (sizes are not compared): not fetched
    OtherAppPicture, // a per-app or per-channel picture of another app or channel: never fetched
};

struct ComparedEntry {
    GameAsset::BundleInfo server;
    std::optional<GameAsset::BundleInfo> local;
    EntryVerdict verdict = EntryVerdict::New;

    bool fetched() const { return verdict == EntryVerdict::New || verdict == EntryVerdict::Changed; }
};

struct VersionComparison {
    std::vector<ComparedEntry> entries; // every server entry, in list order
    std::vector<GameAsset::BundleInfo> onlyInLocal; // left alone by a launch
};

// What a launch of the app `appIdentifier` on channel `channelId` does with the two lists: the
// same choice as the launcher's update check, so that a release can be checked before it ships.
VersionComparison CompareVersionLists(const GameAsset::VersionDictionary& local,
    const GameAsset::VersionDictionary& server, const std::string& appIdentifier, std::int32_t channelId);

} // namespace PreUpdateHost
