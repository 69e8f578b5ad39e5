#pragma once

#include "common/Arguments.h"
#include "extract/EntryWriter.h"
#include "extract/ThreadMessage.h"
#include "engine/zip/ZipArchive.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace Tessera::GameAssets {

class FileExtractManager;

// One extraction job: opens a zip archive, writes its entries below `outPath` and reports what
// happens as messages through its manager's queue. It runs once, on a thread of its own, and
// never calls a callback there: the manager's pump hands each message back to ThreadCallBack on
// the main thread.
//
// A whole-archive job may write its entries on a pool of threads (EntryPool); the job's own
// thread still posts every message, in entry order, so the messages do not depend on how many
// threads write. The entry point fills the public fields before the thread starts; afterwards
// only the job's thread changes the job, and the main thread only reads the callback fields.
class ThreadUnCompress : public std::enable_shared_from_this<ThreadUnCompress> {
public:
    // Progress is counted per kProgressPieceSize bytes of an entry: one overall report per
    // piece, and for a single entry one percentage each time its whole number changes.
    static constexpr std::size_t kProgressPieceSize = 4096;
    // Most threads a whole-archive job writes entries on.
    static constexpr int kMaximumThreads = 8;

    FileExtractManager* manager = nullptr; // receives this job's messages
    ThreadComplete onComplete; // per written file entry; no entry point sets it
    ThreadProgress onProgress; // the job's percentage
    ThreadProgress onSingleFileProgress; // the current entry's percentage
    ThreadFailure onFailure; // per entry that could not be extracted
    ThreadFinish onFinish; // once, after the last entry
    std::string extractFileName; // single entry: its full name in the archive
    std::string filePath; // single entry: the archive; whole archive: its name without ".zip"
    std::string rootPath; // whole archive: folder prefix of the archive path, maybe empty
    std::string outPath; // destination folder
    std::string outName; // single entry: path below outPath to write it to
    std::optional<std::string> password; // for encrypted entries; absent when none
    std::vector<std::uint8_t> zipStream; // memory mode: the archive bytes
    // Whole-archive modes: threads that write entries ahead of the job thread, which still
    // posts every message in entry order; 1 writes them on the job thread itself.
    int extractThreads = 1;

    // Thread bodies, one per mode. Each ends with Finish, also when the archive cannot be opened
    // or read (then after an error line in the engine's log and a FileFail naming the archive),
    // unless the thread is asked to stop, in which case it reports nothing more.
    void ExtractFile(std::stop_token stop); // the entry `extractFileName` of `filePath`
    void unCompress(std::stop_token stop); // every entry of rootPath + filePath + ".zip"
    void ExtractZipStream(std::stop_token stop); // every entry of `zipStream`

    // Main thread, from the manager's pump: calls the callback that `type` names, if it is set.
    void ThreadCallBack(ThreadMsgType type, const std::optional<Common::Arguments>& args) const;

    // True when `name` is non-empty and holds none of the characters this platform forbids in
    // paths (on POSIX only NUL).
    static bool NameIsValid(std::string_view name);
    // The entries written to the same target together with `extractFileName`: for
    // "assets/android0.zip" that name and "assets/0_0.zip" to "assets/19_19.zip"; else none.
    static std::set<std::string> ExtraNamesFor(std::string_view extractFileName);

private:
    // The messages of one entry as its writing gets on: the overall percentage per piece, the
    // entry's own percentage in single-entry mode, then Complete or FileFail.
    struct EntryMessages {
        bool sendprocess = false;
        std::int64_t expected = 0; // the entry's declared size; its stored size once passed
        std::int64_t compressedSize = 0;
        std::uint64_t posted = 0; // bytes whose pieces are posted
        std::int64_t lastSentWhole = 0; // the entry's last whole percentage posted
        bool started = false;
        bool ended = false;
    };
    class LiveReport;

    void RunJob(std::stop_token stop, const std::string& archiveName, const std::function<void()>& body);
    void ExtractAll(const std::function<EngineHost::ZipArchive()>& openAnother);
    std::optional<EntryPlan> PlanEntry(const EngineHost::ZipEntryInfo& entry, const std::string& realName) const;
    void WriteOnJobThread(const std::vector<EntryPlan>& plans);
    void WriteOnPool(const std::vector<EntryPlan>& plans, const std::function<EngineHost::ZipArchive()>& openAnother);
    void ExtractEntry(const EngineHost::ZipEntryInfo& entry, bool sendprocess, const std::string& realName);
    void WriteAndPost(EntryWriter& writer, const EntryPlan& plan, bool sendprocess);

    EntryMessages MessagesFor(const EngineHost::ZipEntryInfo& entry, bool sendprocess) const;
    void PostStarted(EntryMessages& messages);
    void PostCounted(EntryMessages& messages, std::uint64_t total);
    void PostEnded(EntryMessages& messages);
    void PostOutcome(const EntryPlan& plan, std::exception_ptr failure);
    // Flushes the destination's file system once when the job wrote any file.
    void SyncWrittenFiles();
    float OverallPercent() const;
    void ThrowIfStopRequested() const;

    void singleprogress(float percent);
    void progress(float percent);
    void completefile(const std::string& name);
    void filefailure(const std::string& name, std::exception_ptr e);
    void finish();
    void Post(ThreadMsgType type, std::optional<Common::Arguments> args);

    // Job thread only, from here on.
    std::optional<EngineHost::ZipArchive> zipFile_; // the archive while the job runs
    std::int64_t totalproceed = 0; // uncompressed bytes written so far
    std::int64_t totalsize = 0; // declared uncompressed size of all file entries (whole-archive modes)
    std::stop_token m_stop;
    bool m_wroteFiles = false; // some entry was committed
};

} // namespace Tessera::GameAssets
