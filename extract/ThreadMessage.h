#pragma once

#include "common/Arguments.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Tessera::GameAssets {

class ThreadUnCompress;

// What an extraction job reports to the main thread.
enum class ThreadMsgType : std::int32_t {
    SingleProgress = 0, // percentage of the current entry (float)
    Progress = 1, // percentage of the whole job (float)
    Complete = 2, // name of the entry just written (text)
    FileFail = 3, // target path (text), the error (exception)
    Finish = 4, // the job has gone through all entries; no arguments
};

// Callbacks of the extraction service. Each may be empty; a message for an empty one is dropped.
// All of them run on the main thread, inside FileExtractManager::ProcessMsg (or, for a missing
// archive, inside DescompressFile).
using ThreadFinish = std::function<void()>;
using ThreadProgress = std::function<void(float rate)>; // a percentage, normally 0 to 100
using ThreadFailure = std::function<void(const std::string& name, const std::exception_ptr& e)>;
using ThreadComplete = std::function<void(const std::string& name)>;
// Kept for the game's code; nothing in the service calls it.
using ThreadCallBackDelegate = std::function<void(const std::string& evtName, const Common::Arguments& args)>;

// One message from a job to the main thread. Built completely before it is posted and never
// changed afterwards.
struct ThreadMessage {
    std::shared_ptr<ThreadUnCompress> self; // the job that posted it, which also dispatches it
    ThreadMsgType type = ThreadMsgType::Finish;
    std::optional<Common::Arguments> args; // absent when the type carries none
};

} // namespace Tessera::GameAssets
