#include "extract/ThreadUnCompress.h"

#include "engine/ErrorText.h"
#include "engine/Log.h"
#include "extract/EntryPool.h"
#include "extract/EntryTarget.h"
#include "extract/FileExtractManager.h"

#include <algorithm>
#include <limits>

namespace Tessera::GameAssets {
namespace {

using Common::Arguments;
using EngineHost::ZipArchive;
using EngineHost::ZipEntryInfo;
using EngineHost::ZipOpenOptions;

// Every local header is compared with the directory before the first byte is written: an
// archive whose entries disagree with it, or share each other's data, is refused as damaged
// instead of writing the same bytes under many names.
ZipOpenOptions OpenOptions(const std::optional<std::string>& password)
{
    return ZipOpenOptions{.password = password, .checkConsistency = true};
}

constexpr std::uint64_t kMaxDeclared = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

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
        // The pool's threads read through archives of their own; this one has been checked.
        ExtractAll([&archivePath, this] {
            return ZipArchive::OpenFile(archivePath, {.password = password, .checkConsistency = false});
        });
    });
}

void ThreadUnCompress::ExtractZipStream(std::stop_token stop)
{
    RunJob(std::move(stop), filePath, [this] {
        zipFile_.emplace(ZipArchive::OpenMemoryView(zipStream, OpenOptions(std::nullopt)));
        ExtractAll([this] { return ZipArchive::OpenMemoryView(zipStream, {.checkConsistency = false}); });
    });
}

void ThreadUnCompress::RunJob(std::stop_token stop, const std::string& archiveName, const std::function<void()>& body)
{
    m_stop = std::move(stop);
    std::exception_ptr error;
    try {
        body();
    } catch (const ExtractStopped&) {
        // The owner is shutting down: nobody waits for the rest.
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // The archive as a whole cannot be read. Callers wait for Finish, so it still comes.
        EngineHost::Log::Error(
            "Extraction stopped, the zip archive cannot be read: " + archiveName + ": " + EngineHost::ErrorText(error));
        filefailure(archiveName, std::move(error));
        finish();
    }
    zipFile_.reset();
}

void ThreadUnCompress::ExtractAll(const std::function<ZipArchive()>& openAnother)
{
    totalproceed = 0;
    totalsize = 0;
    const std::uint64_t count = zipFile_->EntryCount();
    std::vector<EntryPlan> plans;
    for (std::uint64_t index = 0; index < count; ++index) {
        const ZipEntryInfo entry = zipFile_->Entry(index);
        if (entry.isFile)
            totalsize = AddDeclaredSize(totalsize, static_cast<std::int64_t>(entry.size));
        if (entry.isFile || entry.isDirectory) {
            if (std::optional<EntryPlan> plan = PlanEntry(entry, {}))
                plans.push_back(std::move(*plan));
        }
    }
    progress(0);
    const int threads = std::clamp(extractThreads, 1, kMaximumThreads);
    if (threads > 1 && plans.size() > 1)
        WriteOnPool(plans, openAnother);
    else
        WriteOnJobThread(plans);
    SyncWrittenFiles();
    progress(100);
    finish();
}

void ThreadUnCompress::SyncWrittenFiles()
{
    if (!m_wroteFiles)
        return;
    // Entries are moved into place without waiting for the disk, which would cost a wait per
    // file; one flush for the whole job puts them all there before the caller hears that the
    // job is done (and records it, as the first-run marker written after Finish does).
    std::exception_ptr unsynced;
    try {
        Common::SyncFileSystem(outPath);
    } catch (...) {
        unsynced = std::current_exception();
    }
    if (unsynced)
        filefailure(outPath, std::move(unsynced));
}

std::optional<EntryPlan> ThreadUnCompress::PlanEntry(const ZipEntryInfo& entry, const std::string& realName) const
{
    const std::string& path = realName.empty() ? entry.name : realName;
    const bool taken = entry.isFile ? NameIsValid(path) && entry.methodSupported : NameIsValid(path);
    if (!taken)
        return std::nullopt;
    const EntryTarget where = EntryTarget::Resolve(outPath, path);
    if (where.verdict == EntryTarget::Verdict::Skip)
        return std::nullopt;
    EntryPlan plan{entry, where.target, {}};
    if (where.verdict == EntryTarget::Verdict::Refused)
        plan.refusal = where.reason;
    return plan;
}

// Posts the messages of the entry being written on the job thread as the writer gets on.
class ThreadUnCompress::LiveReport final : public EntryReport {
public:
    LiveReport(ThreadUnCompress& job, EntryMessages messages)
        : m_job(job)
        , m_messages(messages)
    {
    }
    void Started() override { m_job.PostStarted(m_messages); }
    void Counted(std::uint64_t total) override { m_job.PostCounted(m_messages, total); }
    void Ended() override { m_job.PostEnded(m_messages); }

private:
    ThreadUnCompress& m_job;
    EntryMessages m_messages;
};

void ThreadUnCompress::WriteOnJobThread(const std::vector<EntryPlan>& plans)
{
    EntryWriter writer(*zipFile_, m_stop, EntryWriter::Inflate::WholeWhenSmall, Common::Durability::WriteBackStarted);
    for (const EntryPlan& plan : plans) {
        ThrowIfStopRequested();
        WriteAndPost(writer, plan, false);
    }
}

void ThreadUnCompress::WriteOnPool(const std::vector<EntryPlan>& plans, const std::function<ZipArchive()>& openAnother)
{
    const int threads = std::min<int>(std::clamp(extractThreads, 1, kMaximumThreads), static_cast<int>(plans.size()));
    EntryPool pool(plans, threads, openAnother, Common::Durability::WriteBackStarted, m_stop);
    // The pool writes ahead; this thread hands on each entry's messages in entry order, those
    // of the entry being written as it gets on.
    for (std::size_t index = 0; index < plans.size(); ++index) {
        EntryMessages messages = MessagesFor(plans[index].entry, false);
        EntryPool::Progress seen;
        do {
            seen = pool.WaitBeyond(index, seen);
            if (seen.started && !messages.started)
                PostStarted(messages);
            if (seen.counted > messages.posted)
                PostCounted(messages, seen.counted);
            if (seen.ended && !messages.ended)
                PostEnded(messages);
        } while (!seen.done);
        PostOutcome(plans[index], std::move(seen.failure));
    }
}

void ThreadUnCompress::ExtractEntry(const ZipEntryInfo& entry, bool sendprocess, const std::string& realName)
{
    const std::optional<EntryPlan> plan = PlanEntry(entry, realName);
    if (!plan)
        return;
    // One entry at a time, streamed: its percentage moves while it is written.
    EntryWriter writer(*zipFile_, m_stop, EntryWriter::Inflate::Streamed, Common::Durability::WriteBackStarted);
    WriteAndPost(writer, *plan, sendprocess);
}

void ThreadUnCompress::WriteAndPost(EntryWriter& writer, const EntryPlan& plan, bool sendprocess)
{
    LiveReport report(*this, MessagesFor(plan.entry, sendprocess));
    PostOutcome(plan, writer.Write(plan, report));
}

ThreadUnCompress::EntryMessages ThreadUnCompress::MessagesFor(const ZipEntryInfo& entry, bool sendprocess) const
{
    EntryMessages messages;
    messages.sendprocess = sendprocess;
    // The entry stream cannot seek; it reports the entry's declared size as what is available.
    messages.expected = static_cast<std::int64_t>(std::min<std::uint64_t>(entry.size, kMaxDeclared));
    messages.compressedSize = static_cast<std::int64_t>(std::min<std::uint64_t>(entry.compressedSize, kMaxDeclared));
    return messages;
}

void ThreadUnCompress::PostStarted(EntryMessages& messages)
{
    messages.started = true;
    progress(OverallPercent());
    if (messages.sendprocess)
        singleprogress(0);
}

void ThreadUnCompress::PostCounted(EntryMessages& messages, std::uint64_t total)
{
    // Counted piece by piece from the entry's start, whatever sizes the writer wrote in.
    while (messages.posted < total) {
        const std::uint64_t pieceEnd =
            std::min<std::uint64_t>(total, (messages.posted / kProgressPieceSize + 1) * kProgressPieceSize);
        const auto piece = static_cast<std::int64_t>(pieceEnd - messages.posted);
        messages.posted = pieceEnd;
        totalproceed += piece;
        if (messages.sendprocess) {
            const auto running = static_cast<std::int64_t>(messages.posted);
            // More data than declared: measure against the compressed size from now on.
            if (running > messages.expected && messages.compressedSize >= 1)
                messages.expected = messages.compressedSize;
            const std::int64_t whole = messages.expected > 0 ? running * 100 / messages.expected : 100;
            if (whole != messages.lastSentWhole) {
                messages.lastSentWhole = std::min<std::int64_t>(whole, 100);
                singleprogress(static_cast<float>(messages.lastSentWhole));
            }
        }
        progress(OverallPercent());
    }
}

void ThreadUnCompress::PostEnded(EntryMessages& messages)
{
    messages.ended = true;
    if (messages.sendprocess)
        singleprogress(100);
    progress(OverallPercent());
}

// Complete for a file entry in place, FileFail for any entry that failed.
void ThreadUnCompress::PostOutcome(const EntryPlan& plan, std::exception_ptr failure)
{
    if (failure) {
        filefailure(plan.target.string(), std::move(failure));
    } else if (plan.entry.isFile) {
        m_wroteFiles = true;
        completefile(plan.entry.name);
    }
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
        throw ExtractStopped{};
}

void ThreadUnCompress::singleprogress(float percent) { Post(ThreadMsgType::SingleProgress, Arguments{percent}); }

void ThreadUnCompress::progress(float percent) { Post(ThreadMsgType::Progress, Arguments{percent}); }

void ThreadUnCompress::completefile(const std::string& name) { Post(ThreadMsgType::Complete, Arguments{name}); }

void ThreadUnCompress::filefailure(const std::string& name, std::exception_ptr e)
{
    // The list's own copies go with this statement, before the message is posted, so that the
    // main thread holds the error alone once it has the message.
    std::optional<Arguments> args = Arguments{name, std::move(e)};
    Post(ThreadMsgType::FileFail, std::move(args));
}

void ThreadUnCompress::finish() { Post(ThreadMsgType::Finish, std::nullopt); }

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
