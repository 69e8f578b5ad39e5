/*
 * Makes patches that turn files of earlier releases into those of a new one, using several
 * threads. FindPreviousReleases reads the earlier version lists, and WriteReleasePatches compares
 * them with the new list to get its jobs, which worker threads carry out. The index is put
 * together only after the workers have ended, and FetchOf looks up in such an index what one
 * device has to fetch. The new release's files must already be in the content folder, because the
 * patch targets are read from there.
 */
#include "tools/ReleasePatches.h"

#include "delta/PatchMaker.h"
#include "storage/FileVersion.h"
#include "storage/Utility.h"
#include "tools/FileOutput.h"
#include "tools/ReleaseBuilder.h"
#include "tools/ReleaseInputError.h"
#include "tools/VersionListWriter.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

namespace PreUpdateTools {
namespace {

namespace fs = std::filesystem;
using Tessera::Delta::PatchEntry;

// With the error_code overload a missing or unreadable path counts as "not a release" instead of
// throwing, which lets FindPreviousReleases go on to look inside the folder.
bool IsRelease(const fs::path& folder, const std::string& listName)
{
    std::error_code error;
    return fs::is_regular_file(folder / "content" / listName, error);
}

PreviousRelease ReadRelease(const fs::path& folder, const std::string& listName)
{
    const fs::path list = folder / "content" / listName;
    std::vector<std::uint8_t> bytes;
    try {
        bytes = ReadWholeFile(list);
        return {
            folder, GameAsset::DecodeFileVersion(bytes, static_cast<std::uint8_t>(GameAsset::Utility::XORKey & 0xFF))};
    } catch (const std::system_error& failed) {
        throw ReleaseInputError(list, failed.code().message());
    } catch (const std::out_of_range& failed) {
        throw ReleaseInputError(list, std::string("not a version list: ") + failed.what());
    } catch (const std::invalid_argument& failed) {
        throw ReleaseInputError(list, std::string("not a version list: ") + failed.what());
    }
}

// One patch to make: the earlier content of a file and the release's new content.
struct PatchJob {
    std::string name;
    // Lies in the earlier release's own content folder; the new content is found by `name` below
    // the folder being built.
    fs::path baseFile;
    GameAsset::BundleInfo base;
    GameAsset::BundleInfo target;
};

std::vector<PatchJob> JobsFor(
    const GameAsset::VersionDictionary& versions, const std::vector<PreviousRelease>& previous)
{
    std::vector<PatchJob> jobs;
    for (const auto& [name, target] : versions) {
        // CRCs already used as a base for this one file. If two earlier releases hold it with CRC
        // A, a third with B and the new one has C, two jobs result: one from the first release
        // with A and one from B.
        std::set<std::uint32_t> bases;
        for (const PreviousRelease& release : previous) {
            const auto earlier = release.versions.find(name);
            // The insert stands last so that only a base that really needs a patch is recorded;
            // the test for end() must come before the entry is used.
            if (earlier == release.versions.end() || earlier->second.crc == target.crc ||
                !bases.insert(earlier->second.crc).second)
                continue;
            jobs.push_back({name, release.root / "content" / name, earlier->second, target});
        }
    }
    return jobs;
}

std::vector<std::uint8_t> ReadCheckedBase(const PatchJob& job)
{
    std::vector<std::uint8_t> bytes;
    try {
        bytes = ReadWholeFile(job.baseFile);
    } catch (const std::system_error& failed) {
        throw ReleaseInputError(job.baseFile, failed.code().message());
    }
    // The index will describe the base by the listed size and CRC, so a patch made from other
    // bytes would be offered to devices whose copy it does not fit.
    if (bytes.size() != job.base.size || Crc32(bytes) != job.base.crc)
        throw ReleaseInputError(job.baseFile, "the file is not the one its release's version list describes");
    return bytes;
}

// Makes one patch; the entry when it is worth keeping (its file then written).
std::optional<PatchEntry> MakeOne(const fs::path& contentFolder, const PatchJob& job, const PatchPublishing& publishing)
{
    const std::vector<std::uint8_t> base = ReadCheckedBase(job);
    const std::vector<std::uint8_t> target = ReadWholeFile(contentFolder / job.name);
    const std::vector<std::uint8_t> patch = Tessera::Delta::MakePatch(base, target, publishing.settings);
    // With a fraction of 0.5 and a target of 1000 bytes, a patch of 499 bytes is kept and one of
    // 500 is dropped. For an empty target the limit is 0, so no patch is kept.
    if (static_cast<double>(patch.size()) >= publishing.largestFraction * static_cast<double>(target.size()))
        return std::nullopt;
    PatchEntry entry{.baseCrc32 = job.base.crc,
        .baseSize = job.base.size,
        .patch = Tessera::Delta::PatchPath(job.name, job.base.crc, job.target.crc),
        .patchSize = patch.size(),
        .patchCrc32 = Crc32(patch),
        .targetCrc32 = job.target.crc};
    // Written only after the size test, so a dropped patch leaves no file behind. Jobs differ in
    // file name or base CRC, which keeps workers from writing to the same path.
    WriteWholeFile(contentFolder / entry.patch, patch);
    return entry;
}

} // namespace

std::vector<PreviousRelease> FindPreviousReleases(const std::vector<fs::path>& folders, EngineHost::Platform platform)
{
    const std::string listName = VersionListFileName(TitlePlatformName(platform));
    std::vector<PreviousRelease> releases;
    for (const fs::path& folder : folders) {
        if (IsRelease(folder, listName)) {
            releases.push_back(ReadRelease(folder, listName));
            continue;
        }
        std::error_code error;
        std::vector<fs::path> inside;
        // If the folder cannot be opened, the iterator is already at its end and the loop is
        // skipped; the error is then raised below.
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            if (IsRelease(entry.path(), listName))
                inside.push_back(entry.path());
        }
        if (error)
            throw ReleaseInputError(folder, error.message());
        if (inside.empty())
            throw ReleaseInputError(
                folder, fmt::format("neither a release (content/{}) nor a folder of releases", listName));
        // Directory order is unspecified. Sorting makes the result repeatable and puts "1.2"
        // before "1.1"; for equal base CRCs JobsFor takes the file from the release that comes
        // first.
        std::sort(inside.begin(), inside.end(), std::greater<>());
        for (const fs::path& release : inside)
            releases.push_back(ReadRelease(release, listName));
    }
    return releases;
}

Tessera::Delta::PatchIndex WriteReleasePatches(const fs::path& contentFolder,
    const GameAsset::VersionDictionary& versions, const std::vector<PreviousRelease>& previous,
    const PatchPublishing& publishing, const std::function<void(const std::string&)>& progress,
    const std::function<bool()>& stopRequested)
{
    // Written as a negated condition so that NaN, which fails every comparison, is refused too.
    if (!(publishing.largestFraction > 0 && publishing.largestFraction <= 1))
        throw std::invalid_argument(fmt::format(
            "a patch's largest fraction of its file is above 0 and at most 1, not {}", publishing.largestFraction));
    const std::vector<PatchJob> jobs = JobsFor(versions, previous);
    // Sized before the threads start and never resized. Each worker writes only the slot of its
    // own job, so the slots need no lock, and the index order does not depend on which thread
    // finishes first.
    std::vector<std::optional<PatchEntry>> made(jobs.size());

    // Workers take the next job until none is left, a job fails or a stop is asked for; the
    // first failure is raised once all have stopped.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex reportLock;
    std::exception_ptr failure; // guarded by reportLock
    const auto work = [&] {
        // The atomic increment hands each job to one worker only. A failure elsewhere is noticed
        // before the next job starts; a patch already under way is finished.
        for (std::size_t i = next++; i < jobs.size() && !failed; i = next++) {
            try {
                // Called on the worker threads without the lock, so the callback must bear calls
                // from several threads at once.
                if (stopRequested && stopRequested())
                    throw ReleaseBuildStopped();
                made[i] = MakeOne(contentFolder, jobs[i], publishing);
                // Taken after the patch is made, so the work runs in parallel while `progress` is
                // called by one thread at a time. Should `progress` throw, the lock is released
                // before the handler below takes it again.
                std::lock_guard lock(reportLock);
                if (progress)
                    progress(made[i] ? fmt::format("patch {} from {:08x}: {} of {} bytes", jobs[i].name,
                                           jobs[i].base.crc, made[i]->patchSize, jobs[i].target.size)
                                     : fmt::format("patch {} from {:08x}: not worth it, whole file", jobs[i].name,
                                           jobs[i].base.crc));
            } catch (...) {
                // An exception leaving a thread's function would end the program, so it is stored
                // for the calling thread; later failures are dropped.
                std::lock_guard lock(reportLock);
                if (!failure)
                    failure = std::current_exception();
                failed = true;
            }
        }
    };
    {
        // The jthread destructors join at the end of this block, after which `failure` and `made`
        // can be read without the lock.
        std::vector<std::jthread> workers;
        const unsigned wanted = publishing.threads ? publishing.threads : std::thread::hardware_concurrency();
        // hardware_concurrency may return 0, which the clamp raises to 1. Eight cores and three
        // jobs give three workers; with no jobs a single worker starts and ends at once.
        const unsigned count =
            std::clamp<unsigned>(wanted, 1, static_cast<unsigned>(std::max<std::size_t>(jobs.size(), 1)));
        for (unsigned i = 0; i < count; ++i)
            workers.emplace_back(work);
    }
    if (failure)
        std::rethrow_exception(failure);

    Tessera::Delta::PatchIndex index;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (made[i])
            index[jobs[i].name].push_back(*made[i]);
    }
    return index;
}

FetchedFile FetchOf(const GameAsset::BundleInfo& server, const std::optional<GameAsset::BundleInfo>& local,
    const Tessera::Delta::PatchIndex& index)
{
    FetchedFile fetched{.name = server.name, .wholeBytes = server.size, .patch = std::nullopt};
    if (local) {
        // The lookup uses the device's own CRC and size together with the server's CRC. Without a
        // local copy or a match `patch` stays empty, and bytes() gives the whole size.
        if (const PatchEntry* patch =
                Tessera::Delta::FindPatch(index, server.name, local->crc, local->size, server.crc))
            fetched.patch = *patch;
    }
    return fetched;
}

} // namespace PreUpdateTools
