#include "extract/FileExtractManager.h"

#include "common/Files.h"
#include "engine/Engine.h"
#include "engine/MainThread.h"
#include "engine/ThreadName.h"
#include "extract/ThreadUnCompress.h"
#include "storage/Utility.h"

#include <algorithm>
#include <filesystem>

#include <stdexcept>

namespace Tessera::GameAssets {
FileExtractManager::FileExtractManager()
    : m_workerStopHandler(EngineHost::Application::AddWorkerStopHandler([this] { StopAllJobs(); }))
{
    SetExtractThreads(0);
}

void FileExtractManager::SetExtractThreads(int threads)
{
    if (threads <= 0)
        threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    m_extractThreads = std::min(threads, ThreadUnCompress::kMaximumThreads);
}

FileExtractManager::~FileExtractManager()
{
    EngineHost::Application::RemoveWorkerStopHandler(m_workerStopHandler);
    StopAllJobs();
}

void FileExtractManager::ExtractFileFromAPK(const std::string& filePath, const std::string& filename,
    const std::string& outPath, const std::string& outName, const std::optional<std::string>& password,
    ThreadFinish onfinish, ThreadProgress onprogress, ThreadFailure onfailure)
{
    AssertMainThread();
    auto job = std::make_shared<ThreadUnCompress>();
    job->manager = this;
    job->filePath = filePath;
    job->extractFileName = filename;
    job->outPath = outPath;
    job->outName = outName;
    job->password = password;
    job->rootPath = "";
    job->onFinish = std::move(onfinish);
    job->onSingleFileProgress = std::move(onprogress);
    job->onFailure = std::move(onfailure);
    Start(job, &ThreadUnCompress::ExtractFile);
}

void FileExtractManager::DescompressFile(const std::string& filePath, const std::string& outPath,
    const std::optional<std::string>& password, ThreadFinish onfinish, ThreadProgress onprogress,
    ThreadFailure onfailure)
{
    AssertMainThread();
    std::optional<std::string> rootPath;
    for (const std::string& root :
        {GameAsset::Utility::CACHE_PATH, GameAsset::Utility::CommonResInPath(), std::string()}) {
        if (Common::FileExists(root + filePath + ".zip")) {
            rootPath = root;
            break;
        }
    }
    if (!rootPath) {
        // Reported at once, on the calling thread; the finish callback comes first.
        if (onfinish)
            onfinish();
        if (onfailure)
            onfailure(filePath, std::make_exception_ptr(std::runtime_error("文件不存在")));
        return;
    }
    auto job = NewJob(filePath, outPath, std::move(onfinish), std::move(onprogress), std::move(onfailure));
    job->rootPath = *rootPath;
    job->password = password;
    Start(job, &ThreadUnCompress::unCompress);
}

void FileExtractManager::DecompressStreamFile(std::vector<std::uint8_t> bytes, const std::string& filePath,
    const std::string& outPath, ThreadFinish onfinish, ThreadProgress onProgress, ThreadFailure onfailure)
{
    AssertMainThread();
    auto job = NewJob(filePath, outPath, std::move(onfinish), std::move(onProgress), std::move(onfailure));
    job->zipStream = std::move(bytes);
    Start(job, &ThreadUnCompress::ExtractZipStream);
}

std::shared_ptr<ThreadUnCompress> FileExtractManager::NewJob(const std::string& filePath, const std::string& outPath,
    ThreadFinish onfinish, ThreadProgress onprogress, ThreadFailure onfailure)
{
    auto job = std::make_shared<ThreadUnCompress>();
    job->manager = this;
    job->filePath = filePath;
    job->outPath = outPath;
    job->onFinish = std::move(onfinish);
    job->onProgress = std::move(onprogress);
    job->onFailure = std::move(onfailure);
    job->extractThreads = m_extractThreads;
    return job;
}

template <class Body>
void FileExtractManager::Start(const std::shared_ptr<ThreadUnCompress>& job, Body body)
{
    JoinEndedJobs();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    ThreadUnCompress* worker = job.get(); // kept alive by the JobThread entry until joined
    std::jthread thread([this, worker, ended, body](std::stop_token stop) {
        EngineHost::NameThisThread("extract-job");
        (worker->*body)(std::move(stop));
        ended->store(true, std::memory_order_release);
        m_endedJobs.fetch_add(1, std::memory_order_release);
    });
    std::lock_guard lock(m_jobThreadsLock);
    m_jobThreads.push_back(JobThread{job, std::move(ended), std::move(thread)});
}

void FileExtractManager::EnqueueMsg(ThreadMessage msg)
{
    // Held for one append only, never while a job reads or writes, so the pump waits for a job
    // no longer than that; threads that write entries ahead never take it.
    std::lock_guard lock(lockobj);
    threadmessageQueue.push_back(std::move(msg));
}

void FileExtractManager::ProcessMsg()
{
    AssertMainThread();
    {
        // Surprising but deliberate: the callbacks run with the queue's lock held, so a job that
        // posts meanwhile waits until the queue is empty, and a message posted by a job that a
        // callback starts is still dispatched in this call if it arrives in time. A callback
        // must therefore never wait for a job (StopAllJobs refuses to run here). A callback that
        // throws has its message removed; the rest of the queue waits for the next call.
        std::lock_guard lock(lockobj);
        ++m_dispatchDepth;
        struct DepthGuard {
            int& depth;
            ~DepthGuard() { --depth; }
        } depthGuard{m_dispatchDepth};
        while (!threadmessageQueue.empty()) {
            const ThreadMessage msg = std::move(threadmessageQueue.front());
            threadmessageQueue.pop_front();
            msg.self->ThreadCallBack(msg.type, msg.args);
        }
    }
    if (m_dispatchDepth == 0 && m_endedJobs.load(std::memory_order_acquire) > 0)
        JoinEndedJobs();
}

void FileExtractManager::JoinEndedJobs()
{
    std::lock_guard lock(m_jobThreadsLock);
    std::erase_if(m_jobThreads, [this](JobThread& job) {
        if (!job.ended->load(std::memory_order_acquire))
            return false;
        job.thread.join(); // it has posted its last message and is returning
        m_endedJobs.fetch_sub(1, std::memory_order_relaxed);
        return true;
    });
}

void FileExtractManager::StopAllJobs()
{
    if (m_dispatchDepth > 0)
        throw std::logic_error("FileExtractManager::StopAllJobs called from an extraction callback");
    std::vector<JobThread> jobs;
    {
        std::lock_guard lock(m_jobThreadsLock);
        jobs.swap(m_jobThreads);
    }
    for (JobThread& job : jobs)
        job.thread.request_stop();
    for (JobThread& job : jobs) {
        job.thread.join();
        if (job.ended->load(std::memory_order_acquire))
            m_endedJobs.fetch_sub(1, std::memory_order_relaxed);
    }
    std::lock_guard lock(lockobj);
    threadmessageQueue.clear();
}

} // namespace Tessera::GameAssets
