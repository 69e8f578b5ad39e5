/*
 * Implements `release keygen` and `release build`, and hangs `release patches` under the same
 * parent command. Parsing fills an options struct shared with the command's action; the action
 * then checks what the parser could not, translates the options into a ReleaseInput and hands it
 * to BuildReleaseFolder. Refusals from the build tools become UsageError, and a stopped build
 * becomes InterruptedError, which are the types RunProgram reports. After a build the console gets
 * the paths that were written and the commands to serve and launch the release.
 */
#include "host/Commands.h"
#include "host/HostFiles.h"
#include "host/Interruption.h"
#include "host/ReleaseInput.h"

#include "storage/Utility.h"
#include "tools/FileOutput.h"
#include "tools/PackSigning.h"
#include "tools/ReleaseBuilder.h"
#include "tools/ReleaseInputError.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <system_error>

namespace PreUpdateHost {

namespace {

namespace fs = std::filesystem;

// Filled by the parser through references to its members, so it must outlive parsing;
// AddReleaseCommands holds it in a shared_ptr for that reason.
struct KeygenOptions {
    std::string output;
    bool force = false;
};

// Writes the private key to the given name and the public key to that name plus ".pub", then
// prints the public key in hex, ready to paste into a build setting or a launch command.
int MakeSigningKey(const KeygenOptions& options, Console& console)
{
    const fs::path privateKey = options.output;
    const fs::path publicKey = options.output + ".pub";
    std::error_code error;
    // Both names are checked before anything is written, so a refusal leaves an existing pair as
    // it was. For "-o keys/codepack.pem" these are keys/codepack.pem and keys/codepack.pem.pub.
    // With an error code passed in, a path whose state cannot be read counts as not existing, and
    // the write then meets the problem.
    for (const auto& path : {privateKey, publicKey}) {
        if (fs::exists(path, error) && !options.force)
            throw UsageError(fmt::format("{}: already exists; give --force to replace it", path.string()));
    }
    const auto pair = PreUpdateTools::GenerateSigningKeyPair();
    try {
        PreUpdateTools::WriteWholeFile(privateKey, pair.privateKeyPem);
        // The private key is a secret: readable by its owner only.
        fs::permissions(privateKey, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        PreUpdateTools::WriteWholeFile(publicKey, pair.publicKeyPem);
    } catch (const std::system_error& failed) {
        // filesystem_error is a system_error, so a failure to set the permissions ends up here as
        // well and is reported under the name given with -o.
        throw UsageError(fmt::format("{}: {}", options.output, failed.what()));
    }
    console.out << fmt::format("wrote the private key {} (keep it secret) and the public key {}\n"
                               "public key for the launcher: {}\n"
                               "  build setting:  cmake -DPREUPDATE_CODE_PACK_PUBLIC_KEY={} ...\n"
                               "  or per launch:  preupdate run --code-pack-key {} ...\n",
        privateKey.string(), publicKey.string(), pair.publicKeyHex, pair.publicKeyHex, pair.publicKeyHex);
    return kExitSuccess;
}

// The values of `release build` as typed. An empty optional means the option was not given, which
// BuildRelease treats differently from a given value; the plain members carry their defaults here,
// and capture_default_str copies several of them into the help.
struct BuildOptions {
    std::string content;
    std::string modules;
    std::string output;
    std::string platform = "android";
    // Kept as text; KeyByteOption turns it into the key byte in BuildRelease, with this build's
    // own key as the fallback.
    std::optional<std::string> xorKey;
    std::optional<std::string> signKey;
    std::optional<std::uint64_t> releaseNumber;
    std::int64_t expiresDays = 30;
    std::optional<std::string> appIdentifier;
    std::optional<std::string> appVersion;
    // Holds until a --cdn is given: the build action overwrites it with the first entry of
    // cdnOptions. The help text of --cdn also quotes this value.
    std::string cdn = "http://127.0.0.1:8080/content";
    std::vector<std::string> fallbackCdns; // the second and later --cdn
    std::vector<std::string> cdnOptions; // every --cdn, in order
    std::optional<std::string> updateHost;
    std::string loginHost = "127.0.0.1";
    std::string chargeHost = "127.0.0.1";
    std::optional<std::string> splashPicture;
    std::optional<std::string> splashMovie;
    std::vector<std::string> previous;
    // Both patch defaults are taken from the tools' own settings, so the command line and the
    // library cannot drift apart.
    int patchLevel = Tessera::Delta::PatchMakeSettings{}.compressionLevel;
    double patchFraction = PreUpdateTools::PatchPublishing{}.largestFraction;
};

// The folder the update-info script is served from, as the launch configuration names it (host
// and path, no scheme): the folder above the content folder, where a static server rooted at
// the release folder has getPreUpdate.php.
std::string UpdateHostOf(const std::string& cdn)
{
    const std::size_t scheme = cdn.find("://");
    if (scheme == std::string::npos)
        throw UsageError(fmt::format("--cdn {}: not an http:// or https:// address", cdn));
    std::string rest = cdn.substr(scheme + 3);
    const std::size_t lastSlash = rest.rfind('/');
    if (lastSlash == std::string::npos || lastSlash == 0)
        throw UsageError(
            fmt::format("--cdn {}: name the content folder below the server, such as http://host:8080/content", cdn));
    return rest.substr(0, lastSlash);
}

// An iOS launch asks for its update info over https:// whatever the configuration says; the
// run command names the address the release is served at instead.
std::string IosUpdateUrl(const std::string& cdn, const std::string& updateHost)
{
    return cdn.substr(0, cdn.find("://")) + "://" + updateHost + "/getPreUpdate.php";
}

// The main address followed by its fallbacks, so one check can cover them all.
std::vector<std::string> ContentAddresses(const BuildOptions& options)
{
    std::vector<std::string> addresses{options.cdn};
    addresses.insert(addresses.end(), options.fallbackCdns.begin(), options.fallbackCdns.end());
    return addresses;
}

// Checks the options, fills the ReleaseInput, builds, and prints a summary. The checks on options
// come before CatchInterruptions and the build, so a UsageError from them leaves the output folder
// untouched.
int BuildRelease(const BuildOptions& options, Console& console)
{
    std::error_code error;
    if (!fs::is_directory(options.modules, error))
        throw UsageError(fmt::format("--modules {}: not a folder", options.modules));
    for (const std::string& cdn : ContentAddresses(options))
        if (cdn.ends_with("/"))
            throw UsageError(fmt::format("--cdn {}: leave out the trailing \"/\" (the launcher adds it)", cdn));

    ReleaseInput input;
    input.platform = options.platform == "ios" ? EngineHost::Platform::IPhone : EngineHost::Platform::Android;
    input.contentFolder = options.content;
    input.modulesFolder = options.modules;
    input.cdn = options.cdn;
    input.cdnList = options.fallbackCdns;
    // A given --update-host is used as it stands. Otherwise the host is derived from --cdn, which
    // throws UsageError when the address has no scheme or no folder below the server.
    input.updateHost = options.updateHost ? *options.updateHost : UpdateHostOf(options.cdn);
    input.loginHost = options.loginHost;
    input.chargeHost = options.chargeHost;
    input.scrambleKey = KeyByteOption(options.xorKey, GameAsset::Utility::XORKey);
    if (options.signKey) {
        const auto pem = ReadInputFile(*options.signKey, 64 * 1024);
        input.signingKeyPem = std::string(pem.begin(), pem.end());
    }
    // The number is stored in the signed manifest, so without a key it would have no effect;
    // refusing it tells the user rather than dropping it silently.
    if (options.releaseNumber && !options.signKey)
        throw UsageError("--release-number numbers the signed manifest: give --sign-key too");
    input.manifest.releaseNumber = options.releaseNumber;
    input.manifest.expiresDays = options.expiresDays;
    if (options.splashPicture)
        input.splashPicture = ReadInputFile(*options.splashPicture, 64ull << 20);
    if (options.splashMovie)
        input.splashMovie = ReadInputFile(*options.splashMovie, 512ull << 20);
    // The order of the command line is kept, since the option asks for the newest release first.
    input.patches.previousReleases.assign(options.previous.begin(), options.previous.end());
    input.patches.settings.compressionLevel = options.patchLevel;
    input.patches.largestFraction = options.patchFraction;

    // Ctrl-C stops the build between two steps and removes what it had made.
    CatchInterruptions();
    // The build asks this between steps. When it stops, it throws ReleaseBuildStopped, which is
    // turned into InterruptedError below, and RunProgram ends with kExitInterrupted.
    input.stopRequested = [] { return InterruptionRequested(); };
    // std::endl flushes, so each step shows while a long build is still running, even through a
    // pipe.
    input.progress = [&console](const std::string& step) { console.out << "  " << step << std::endl; };

    PreUpdateTools::ReleaseLayout layout;
    try {
        layout = BuildReleaseFolder(input, options.output);
        // Written after the build because --out is replaced whole at its end; a file placed there
        // earlier would be lost. The text comes from the same input.UpdateInfo() that the build
        // was given, so the app's own answer carries the same settings as the general one.
        const std::string answer = PreUpdateTools::UpdateInfoAnswerText(input.UpdateInfo());
        if (options.appIdentifier)
            PreUpdateTools::WriteWholeFile(
                fs::path(options.output) / "apps" / *options.appIdentifier / "getPreUpdate.php", answer);
    } catch (const PreUpdateTools::ReleaseBuildStopped&) {
        throw InterruptedError();
    } catch (const PreUpdateTools::ReleaseInputError& refused) {
        throw UsageError(refused.what());
    } catch (const PreUpdateTools::SigningKeyError& refused) {
        throw UsageError(fmt::format("--sign-key {}: {}", options.signKey.value_or(""), refused.what()));
    }

    // Only a warning: the release has been built by now and the exit status stays a success. It
    // goes to console.err, apart from the summary.
    if (const auto warning = MissingGameSceneWarning(input))
        console.err << "preupdate: warning: " << *warning << '\n';
    console.out << fmt::format("built the {} release {}\n", options.platform, layout.root.string());
    console.out << fmt::format("  update info  {}\n", layout.updateInfoAnswer.string());
    console.out << fmt::format(
        "  content      {} (version list {})\n", layout.contentFolder.string(), layout.versionList.filename().string());
    console.out << fmt::format(
        "  code pack    {}{}\n", layout.codePack.string(), layout.codePackSignature.empty() ? "" : " (signed)");
    // The manifest is read back from the finished release because its number and expiry may have
    // been chosen during the build; with no --release-number given, the options do not hold the
    // number to print.
    if (!layout.manifest.empty()) {
        const auto manifest =
            GameAsset::DecodeReleaseManifest(PreUpdateTools::ReadWholeFile(layout.manifest), SIZE_MAX);
        console.out << fmt::format("  manifest     {} (signed): release {}, expires {}\n", layout.manifest.string(),
            manifest.releaseNumber, GameAsset::UtcTimeText(manifest.expiresAt));
    }
    console.out << fmt::format("  app package  {}\n", layout.appPackage.string());
    if (!layout.patchIndex.empty())
        console.out << fmt::format("  patches      {} (see: preupdate release patches {})\n",
            layout.patchIndex.string(), layout.root.string());
    // The printed run command repeats the choices that the launch must share with this build. The
    // app id and version appear only when given, and the update URL only for iOS.
    console.out << fmt::format(
        "Serve the release folder at the address above {} (for example: preupdate serve --release {}), then:\n"
        "  preupdate run --platform {} --device DEVICE-FOLDER --package {}{}{}{}\n",
        options.cdn, layout.root.string(), options.platform, layout.appPackage.string(),
        options.appIdentifier ? " --app-id " + *options.appIdentifier : "",
        options.appVersion ? " --app-version " + *options.appVersion : "",
        input.platform == EngineHost::Platform::IPhone ? " --update-url " + IosUpdateUrl(options.cdn, input.updateHost)
                                                       : "");
    return kExitSuccess;
}

} // namespace

// The function returns before the command line is parsed, while the parser keeps references into
// the option structs. Each struct is therefore a shared_ptr copied into its command's action,
// which lives as long as the command does.
void AddReleaseCommands(CLI::App& program, CommandAction& selected)
{
    // A mere group: it has no action of its own and requires one subcommand, so `preupdate
    // release` alone is a parse error.
    CLI::App* release =
        program.add_subcommand("release", "Build a release for a content server, and make code pack signing keys");
    release->require_subcommand(1);

    auto keygen = std::make_shared<KeygenOptions>();
    CLI::App* keygenCommand =
        AddSubcommand(*release, selected, "keygen", "Make an Ed25519 key pair that signs code packs",
            [keygen](Console& console) { return MakeSigningKey(*keygen, console); });
    keygenCommand
        ->add_option(
            "-o,--output", keygen->output, "The private key file (PEM); the public key goes to the same name + .pub")
        ->required();
    keygenCommand->add_flag("--force", keygen->force, "Replace existing key files");
    keygenCommand->footer("Example:\n  preupdate release keygen -o keys/codepack.pem\n  preupdate release build ... "
                          "--sign-key keys/codepack.pem");

    auto build = std::make_shared<BuildOptions>();
    CLI::App* buildCommand = AddSubcommand(*release, selected, "build",
        "Build a whole release from a game team's content and Lua modules", [build](Console& console) {
            // The first --cdn is the content address, the rest its fallbacks.
            if (!build->cdnOptions.empty()) {
                // Runs when the action is called, after parsing. For --cdn A --cdn B --cdn C,
                // `cdn` becomes A and `fallbackCdns` becomes B, C; with no --cdn the default stays
                // and there are no fallbacks.
                build->cdn = build->cdnOptions.front();
                build->fallbackCdns.assign(build->cdnOptions.begin() + 1, build->cdnOptions.end());
            }
            return BuildRelease(*build, console);
        });
    buildCommand
        ->add_option("--content", build->content, "The common area's files as authored (data, backgrounds/, ...)")
        ->required();
    buildCommand
        ->add_option("--modules", build->modules,
            "Lua code modules (*.lua, loaded in name order) and scene descriptions (<scene>.scene.json)")
        ->required();
    buildCommand
        ->add_option("--out", build->output, "The release folder; replaced whole at the end, never left half-written")
        ->required();
    buildCommand->add_option("--platform", build->platform, "Platform of the app package")
        ->check(CLI::IsMember({"android", "ios"}))
        ->capture_default_str();
    // The mask keeps the printed default to one byte, so it shows as two hex digits.
    buildCommand->add_option("--xor-key", build->xorKey,
        fmt::format(
            "Code pack scrambling key byte (default: this build's key, 0x{:02X})", GameAsset::Utility::XORKey & 0xFF));
    buildCommand->add_option(
        "--sign-key", build->signKey, "Private key (PEM, from `release keygen`) that signs the code pack");
    buildCommand->add_option("--release-number", build->releaseNumber,
        "Number of the signed manifest, higher than every earlier release's (default: one more than the "
        "newest signed --previous release, else the build time in seconds since 1970)");
    // The bounds are std::int64_t like expiresDays, and allow one day up to ten years of 365 days.
    buildCommand
        ->add_option("--expires-days", build->expiresDays, "Days until devices no longer take the signed manifest")
        ->check(CLI::Range(std::int64_t{1}, std::int64_t{3650}))
        ->capture_default_str();
    buildCommand->add_option(
        "--app-id", build->appIdentifier, "Also answer this app's update-info requests (apps/<ID>/getPreUpdate.php)");
    buildCommand->add_option(
        "--app-version", build->appVersion, "App version the release is for (shown in the launch command)");
    // Bound to cdnOptions, which starts empty, so the action can tell "not given" from "given";
    // that is why the default is written into the text instead of captured.
    buildCommand->add_option("--cdn", build->cdnOptions,
        "Address where the release's content/ folder will be served (default: " + build->cdn +
            "); given again, a further address that serves the same folder, tried in order when the ones\n"
            "before it fail (\"cdnlist\" of the update-info answer)");
    buildCommand->add_option("--update-host", build->updateHost,
        "Host and path (no scheme) serving getPreUpdate.php, for the launch configuration (default: the folder above "
        "--cdn)");
    buildCommand->add_option("--login-host", build->loginHost, "Login host the update-info answer gives the game")
        ->capture_default_str();
    buildCommand->add_option("--charge-host", build->chargeHost, "Payment host the update-info answer gives the game")
        ->capture_default_str();
    buildCommand->add_option(
        "--splash-picture", build->splashPicture, "PNG splash picture packaged in the app (flash/1.png)");
    buildCommand->add_option(
        "--splash-movie", build->splashMovie, "MP4 splash movie packaged in the app (flash/1.mp4)");
    // Each folder must exist at parse time; whether it holds a release is found out later, during
    // the build.
    buildCommand
        ->add_option("--previous", build->previous,
            "An earlier release folder, or a folder of them, newest first (repeatable): patches from its files to "
            "this release's; a signed release follows the newest signed one")
        ->check(CLI::ExistingDirectory);
    buildCommand->add_option("--patch-level", build->patchLevel, "zstd level of the patches (1 fast .. 19 small)")
        ->check(CLI::Range(1, 19))
        ->capture_default_str();
    // At 0.5, a patch for a file of 1000 bytes is kept only below 500 bytes; at 1.0 it just has to
    // be smaller than the file.
    buildCommand
        ->add_option(
            "--patch-fraction", build->patchFraction, "Keep a patch only when smaller than this fraction of its file")
        ->check(CLI::Range(0.01, 1.0))
        ->capture_default_str();
    buildCommand->footer(
        "Writes into --out: getPreUpdate.php (the update-info answer as a static file), content/ (the files,\n"
        "FileVersion<Platform>.json, <platform>/gcode.pak with the compiled modules' metadata images and the\n"
        "Lua modules, <platform>/scene/gamemain.zip) and device/ (base.apk, or the iOS Data folder). Bad input\n"
        "(a missing folder, a file name the version list cannot hold, a module that does not compile) is\n"
        "refused with the offending path and --out is left as it was. With --previous, content/patches/ and\n"
        "content/Patches<Platform>.json hold patches from the earlier releases' files (not in the app or the list).\n"
        "\n"
        "Examples:\n"
        "  preupdate release build --content game/content --modules game/lua --out out/release\n"
        "  preupdate release build --content game/content --modules game/lua --out /srv/www/game \\\n"
        "      --cdn https://cdn.example.com/game/content --sign-key keys/codepack.pem --platform ios");

    AddReleasePatchesCommand(*release, selected);
}

} // namespace PreUpdateHost
