#pragma once

#include "delta/PatchSettings.h"
#include "download/DownloadSettings.h"
#include "launcher/BeforeDownloadSettings.h"
#include "launcher/CacheFlushAhead.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <cstddef>
#include <string>

namespace GamePreUpdate {

// Caps on what a launch reads from outside (servers, the cache, the app's package). An input
// beyond its cap is refused before it is read whole and takes the fallback of an input that does
// not read; a log line never quotes more of an input than `quotedCharacters`.
struct InputLimits {
    // The update-info answer: a few hundred bytes of settings in practice.
    std::size_t updateInfoAnswerBytes = 1024 * 1024;
    // The server list and the local list: the most the format holds, 65,535 entries of at most
    // 137 bytes after the 11-byte header.
    std::size_t versionListBytes = 11 + 65535 * 137;
    // The launch configuration XML (texts in several languages).
    std::size_t configurationBytes = 4 * 1024 * 1024;
    std::size_t quotedCharacters = 200;
};

// Updates by patch: a changed file whose cached copy is the base of a patch in the content host's
// index is fetched as that patch and applied to the copy.
struct PatchFetchSettings {
    bool use = true; // false: every changed file is fetched whole, and no index is asked for
    Tessera::Delta::PatchApplySettings apply; // the decoding window a patch may ask for
};

// The launcher's settings of the build, which the host may override at run time before a
// launch starts (the defaults are CMake cache variables, see launcher/CMakeLists.txt).
struct LaunchSettings {
    // The update-info script until the launch configuration names the update server.
    std::string updateInfoUrl;
    // Set: the update-info script of every launch, in place of the one the launch configuration
    // names (a host that points the launch at a server of its own).
    std::string updateInfoUrlOverride;
    // The login host for the game's code until the update-info answer names one.
    std::string loginHost;
    // Time limit of each of the two web requests of the update check; 0: none. Without one, an
    // update server that accepts and never answers would hold every attempt.
    std::chrono::milliseconds webRequestTimeout{0};
    // The Ed25519 public key (64 hexadecimal digits) that must sign the code pack; empty: the
    // pack is loaded unchecked.
    std::string codePackPublicKey;
    // How the download service of the launcher scene fetches files (trust store, time limits).
    DownloadSettings downloads;
    // Flushes the file system of the cache folder once all the files of an update are saved and
    // before the local list names them; runs on a worker. Empty: the system's flush (syncfs).
    std::function<void(const std::filesystem::path& cacheFolder)> flushCache;
    // While an update's files land, the same flush runs ahead on a worker each time this much
    // landed since the last began, so that the flush at the end has only the tail left.
    FlushAheadSettings flushAhead{.files = 256, .bytes = 8 * 1024 * 1024};
    // The space check and the mobile data prompt before an update's downloads start.
    BeforeDownloadSettings beforeDownloads;
    PatchFetchSettings patches;
    InputLimits limits;

    // The values the build was configured with.
    static LaunchSettings BuildDefaults();
    // The settings in force (the build's until Use is called). Main thread.
    static const LaunchSettings& Current();
    // Replaces the settings for the launches that start afterwards. Main thread.
    static void Use(LaunchSettings settings);
};

} // namespace GamePreUpdate
