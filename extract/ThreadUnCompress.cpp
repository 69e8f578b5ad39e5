#include "extract/ThreadUnCompress.h"

#include "engine/ErrorText.h"
#include "engine/Log.h"
#include "extract/EntryTarget.h"
#include "extract/FileExtractManager.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace Tessera::GameAssets {
namespace {

using Common::Arguments;
using EngineHost::ZipArchive;
using EngineHost::ZipEntryInfo;
using EngineHost::ZipEntryStream;
using EngineHost::ZipOpenOptions;

// Every local header is compared with the directory before the first byte is written: an
// archive whose entries disagree with it, or share each other's data, is refused as damaged
// instead of writing the same bytes under many names.
ZipOpenOptions OpenOptions(const std::optional<std::string>& password)
{
    return ZipOpenOptions{.password = password, .checkConsistency = true};
}

// An entry name refused because it would be written outside the destination folder.
class UnsafeEntryNameError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Declared sizes come from the archive: never let their sum overflow.
std::int64_t AddDeclaredSize(std::int64_t total, std::int64_t size)
{
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    size = std::max<std::int64_t>(size, 0);
    return total > kMax - size ? kMax : total + size;
}

} // namespace

bool ThreadUnCompress::NameIsValid(std::string_view name)
{
    return !name.empty() && name.find('\0') == std::string_view::npos;
}

std::set<std::string> ThreadUnCompress::ExtraNamesFor(std::string_view extractFileName)
{
    std::set<std::string> names;
    if (extractFileName != "assets/android0.zip")
        return names;
    names.insert("assets/android0.zip");
    for (int i = 0; i < 20; ++i)
        names.insert("assets/" + std::to_string(i) + "_" + std::to_string(i) + ".zip");
    return names;
}

void ThreadUnCompress::ExtractFile(std::stop_token stop)
{
    RunJob(std::move(stop), filePath, [this] {
        zipFile_.emplace(ZipArchive::OpenFile(filePath, OpenOptions(password)));
        const std::set<std::string> extraNames = ExtraNamesFor(extractFileName);
        // Extra entries all go to the same target; the named entry, written last, ends the scan.
        const std::uint64_t count = zipFile_->EntryCount();
        for (std::uint64_t index = 0; index < count; ++index) {
            ThrowIfStopRequested();
            const ZipEntryInfo entry = zipFile_->Entry(index);
            if (!entry.isFile)
                continue;
            if (entry.name == extractFileName) {
                ExtractEntry(entry, true, outName);
                break;
            }
            if (extraNames.contains(entry.name))
                ExtractEntry(entry, true, outName);
        }
        SyncWrittenFiles();
        finish();
    });
}

void ThreadUnCompress::unCompress(std::stop_token stop)
{
    const std::string archivePath = rootPath + filePath + ".zip";
    RunJob(std::move(stop), archivePath, [this, &archivePath] {
        zipFile_.emplace(ZipArchive::OpenFile(archivePath, OpenOptions(password)));
        ExtractAll();
    });
}

void ThreadUnCompress::ExtractZipStream(std::stop_token stop)
{
    RunJob(std::move(stop), filePath, [this] {
        zipFile_.emplace(ZipArchive::OpenMemoryView(zipStream, OpenOptions(std::nullopt)));
        ExtractAll();
    });
}

void ThreadUnCompress::RunJob(std::stop_token stop, const std::string& archiveName, const std::function<void()>& body)
{
    m_stop = std::move(stop);
    try {
        body();
    } catch (const StopRequested&) {
        // The owner is shutting down: nobody waits for the rest.
    } catch (...) {
        // The archive as a whole cannot be read. Callers wait for Finish, so it still comes.
        const std::exception_ptr error = std::current_exception();
        EngineHost::Log::Error("Extraction stopped, the zip archive cannot be read: " + archiveName + ": "
                               + EngineHost::ErrorText(error));
        filefailure(archiveName, error);
        finish();
    }
    zipFile_.reset();
}

void ThreadUnCompress::ExtractAll()
{
    totalproceed = 0;
    totalsize = 0;
    const std::uint64_t count = zipFile_->EntryCount();
    for (std::uint64_t index = 0; index < count; ++index) {
        const ZipEntryInfo entry = zipFile_->Entry(index);
        if (entry.isFile)
            totalsize = AddDeclaredSize(totalsize, static_cast<std::int64_t>(entry.size));
    }
    progress(0);
    for (std::uint64_t index = 0; index < count; ++index) {
        ThrowIfStopRequested();
        const ZipEntryInfo entry = zipFile_->Entry(index);
        if (entry.isFile || entry.isDirectory)
            ExtractEntry(entry, false, {});
    }
    progress(100);
    SyncWrittenFiles();
    finish();
}

void ThreadUnCompress::SyncWrittenFiles()
{
    if (!m_wroteFiles)
        return;
    // One flush for the whole job, before Finish: what callers record as extracted (a marker
    // written after Finish) is on the disk by then.
    try {
        Common::SyncFileSystem(outPath);
    } catch (...) {
        filefailure(outPath, std::current_exception());
    }
}

void ThreadUnCompress::ExtractEntry(const ZipEntryInfo& entry, bool sendprocess, const std::string& realName)
{
    const std::string& path = realName.empty() ? entry.name : realName;
    const bool taken = entry.isFile ? NameIsValid(path) && entry.methodSupported : NameIsValid(path);
    if (!taken)
        return;
    const EntryTarget where = EntryTarget::Resolve(outPath, path);
    if (where.verdict == EntryTarget::Verdict::Skip)
        return;
    if (where.verdict == EntryTarget::Verdict::Refused) {
        filefailure(where.target.string(), std::make_exception_ptr(UnsafeEntryNameError(where.reason)));
        return;
    }
    try {
        const std::filesystem::path folder =
            entry.isDirectory ? where.target : std::filesystem::absolute(where.target).parent_path();
        if (!std::filesystem::is_directory(folder))
            std::filesystem::create_directories(folder);
    } catch (...) {
        filefailure(where.target.string(), std::current_exception());
        return;
    }
    if (entry.isFile)
        ExtractFileEntry(entry, where.target, sendprocess);
}

void ThreadUnCompress::ExtractFileEntry(const ZipEntryInfo& entry, const std::filesystem::path& targetName,
                                        bool sendprocess)
{
    try {
        // Written beside the target and moved over it whole: a failed entry (a wrong password, a
        // damaged entry, a full disk) leaves neither a half-written file nor a lost earlier copy.
        Common::ReplacementFile file(targetName);
        if (buffer_.empty())
            buffer_.resize(kCopyBufferSize);
        ZipEntryStream source = zipFile_->OpenEntry(entry.index);
        Copy(source, file, buffer_, [this](float percent) { progress(percent); }, kProgressInterval, sendprocess,
             static_cast<std::int64_t>(entry.size), static_cast<std::int64_t>(entry.compressedSize));
        file.Commit(Common::Durability::None); // the job flushes once at its end
        m_wroteFiles = true;
        completefile(entry.name);
    } catch (const StopRequested&) {
        throw;
    } catch (...) {
        // The earlier copy of the target stays as it was; the job goes on with the next entry.
        filefailure(targetName.string(), std::current_exception());
    }
}

void ThreadUnCompress::Copy(ZipEntryStream& source, Common::ReplacementFile& destination, std::span<std::byte> buffer,
                            const ProgressCallback& progressHandler, std::chrono::nanoseconds updateInterval,
                            bool sendprocess, std::int64_t expectedLength, std::int64_t totalCompressSize)
{
    if (!progressHandler)
        throw std::invalid_argument("progressHandler");
    if (buffer.size() < 128)
        throw std::invalid_argument("Buffer is too small (Parameter 'buffer')");

    using Clock = std::chrono::steady_clock;
    Clock::time_point lastReport = Clock::now();
    // The entry stream cannot seek; it reports the entry's declared size as what is available.
    std::int64_t expected = std::max<std::int64_t>(expectedLength, 0);
    progressHandler(OverallPercent());
    if (sendprocess)
        singleprogress(0);

    std::int64_t running = 0;
    std::int64_t lastSentWhole = 0;
    bool completeAtLastReport = false;
    const auto reportWhenDue = [&] {
        const Clock::time_point now = Clock::now();
        if (now - lastReport > updateInterval) {
            completeAtLastReport = running == expected;
            lastReport = now;
            progressHandler(OverallPercent());
        }
    };
    bool more = true;
    while (more) {
        ThrowIfStopRequested();
        const std::size_t count = source.Read(buffer);
        if (count > 0) {
            destination.Write(buffer.data(), count);
            // Counted piece by piece, as if the entry had been read in small pieces.
            for (std::size_t offset = 0; offset < count; offset += kProgressPieceSize) {
                const auto piece = static_cast<std::int64_t>(std::min(kProgressPieceSize, count - offset));
                totalproceed += piece;
                running += piece;
                if (sendprocess) {
                    // More data than declared: measure against the compressed size from now on.
                    if (running > expected && totalCompressSize >= 1)
                        expected = totalCompressSize;
                    const std::int64_t whole = expected > 0 ? running * 100 / expected : 100;
                    if (whole != lastSentWhole) {
                        lastSentWhole = std::min<std::int64_t>(whole, 100);
                        singleprogress(static_cast<float>(lastSentWhole));
                    }
                }
                reportWhenDue();
            }
        } else {
            if (sendprocess)
                singleprogress(100);
            more = false;
            reportWhenDue();
        }
    }
    if (!completeAtLastReport)
        progressHandler(OverallPercent());
}

float ThreadUnCompress::OverallPercent() const
{
    // Nothing to write (single-entry mode, or only empty files) counts as no progress rather
    // than a division by zero.
    if (totalsize <= 0)
        return 0.0f;
    return static_cast<float>(totalproceed) / static_cast<float>(totalsize) * 100.0f;
}

void ThreadUnCompress::ThrowIfStopRequested() const
{
    if (m_stop.stop_requested())
        throw StopRequested{};
}

void ThreadUnCompress::singleprogress(float percent)
{
    Post(ThreadMsgType::SingleProgress, Arguments{percent});
}

void ThreadUnCompress::progress(float percent)
{
    Post(ThreadMsgType::Progress, Arguments{percent});
}

void ThreadUnCompress::completefile(const std::string& name)
{
    Post(ThreadMsgType::Complete, Arguments{name});
}

void ThreadUnCompress::filefailure(const std::string& name, std::exception_ptr e)
{
    Post(ThreadMsgType::FileFail, Arguments{name, std::move(e)});
}

void ThreadUnCompress::finish()
{
    Post(ThreadMsgType::Finish, std::nullopt);
}

void ThreadUnCompress::Post(ThreadMsgType type, std::optional<Arguments> args)
{
    manager->EnqueueMsg(ThreadMessage{shared_from_this(), type, std::move(args)});
}

void ThreadUnCompress::ThreadCallBack(ThreadMsgType type, const std::optional<Arguments>& args) const
{
    switch (type) {
    case ThreadMsgType::SingleProgress:
        if (onSingleFileProgress)
            onSingleFileProgress(args.value()[0].As<float>());
        break;
    case ThreadMsgType::Progress:
        if (onProgress)
            onProgress(args.value()[0].As<float>());
        break;
    case ThreadMsgType::Complete:
        if (onComplete)
            onComplete(args.value()[0].As<std::string>());
        break;
    case ThreadMsgType::FileFail:
        if (onFailure)
            onFailure(args.value()[0].As<std::string>(), args.value()[1].As<std::exception_ptr>());
        break;
    case ThreadMsgType::Finish:
        if (onFinish)
            onFinish();
        break;
    }
}

} // namespace Tessera::GameAssets
