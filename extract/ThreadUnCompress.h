#pragma once

#include "common/Arguments.h"
#include "common/ReplaceFile.h"
#include "extract/ThreadMessage.h"
#include "engine/zip/ZipArchive.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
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
// The entry point fills the public fields before the thread starts; afterwards only the worker
// changes the job, and the main thread only reads the callback fields.
class ThreadUnCompress : public std::enable_shared_from_this<ThreadUnCompress> {
public:
    using ProgressCallback = std::function<void(float percent)>;

    // Entries are decompressed and written in pieces of kCopyBufferSize: small pieces would
    // cost a pass through the decompressor and a system call each. Progress is still counted
    // per kProgressPieceSize bytes, so callers see the same percentages as with small reads.
    static constexpr std::size_t kCopyBufferSize = 64 * 1024;
    static constexpr std::size_t kProgressPieceSize = 4096;
    // Overall progress is reported whenever this much time has passed since the last report,
    // which in practice means after nearly every read.
    static constexpr std::chrono::nanoseconds kProgressInterval{1600};

    FileExtractManager* manager = nullptr; // receives this job's messages
    ThreadComplete onComplete;             // per written file entry; no entry point sets it
    ThreadProgress onProgress;             // the job's percentage
    ThreadProgress onSingleFileProgress;   // the current entry's percentage
    ThreadFailure onFailure;               // per entry that could not be extracted
    ThreadFinish onFinish;                 // once, after the last entry
    std::string extractFileName;           // single entry: its full name in the archive
    std::string filePath;                  // single entry: the archive; whole archive: its name without ".zip"
    std::string rootPath;                  // whole archive: folder prefix of the archive path, maybe empty
    std::string outPath;                   // destination folder
    std::string outName;                   // single entry: path below outPath to write it to
    std::optional<std::string> password;   // for encrypted entries; absent when none
    std::vector<std::uint8_t> zipStream;   // memory mode: the archive bytes

    // Thread bodies, one per mode. Each ends with Finish, also when the archive cannot be opened
    // or read (then after an error line in the engine's log and a FileFail naming the archive),
    // unless the thread is asked to stop, in which case it reports nothing more.
    void ExtractFile(std::stop_token stop);      // the entry `extractFileName` of `filePath`
    void unCompress(std::stop_token stop);       // every entry of rootPath + filePath + ".zip"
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
    struct StopRequested {};

    void RunJob(std::stop_token stop, const std::string& archiveName, const std::function<void()>& body);
    void ExtractAll();
    void ExtractEntry(const EngineHost::ZipEntryInfo& entry, bool sendprocess, const std::string& realName);
    void ExtractFileEntry(const EngineHost::ZipEntryInfo& entry, const std::filesystem::path& targetName, bool sendprocess);
    void Copy(EngineHost::ZipEntryStream& source, Common::ReplacementFile& destination, std::span<std::byte> buffer,
              const ProgressCallback& progressHandler, std::chrono::nanoseconds updateInterval, bool sendprocess,
              std::int64_t expectedLength, std::int64_t totalCompressSize);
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

    // Worker thread only, from here on.
    std::vector<std::byte> buffer_;     // the copy buffer, allocated at the first file entry
    std::optional<EngineHost::ZipArchive> zipFile_; // the archive while the job runs
    std::int64_t totalproceed = 0;      // uncompressed bytes written so far
    std::int64_t totalsize = 0;         // declared uncompressed size of all file entries (whole-archive modes)
    std::stop_token m_stop;
    bool m_wroteFiles = false;          // some entry was committed
};

} // namespace Tessera::GameAssets
