#pragma once

#include "common/Arguments.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Tessera::GameAssets {

// A byte array handed between a caller, the file read worker and the callbacks; null is "none".
using ByteArray = std::shared_ptr<std::vector<std::uint8_t>>;

struct AsyncFileOperateCallback;
struct AsyncFileOperateFailure;

// Called on the main thread with one result of a file request.
using OnAsyncFileRead = std::function<void(const AsyncFileOperateCallback& operate)>;
// Called on the main thread when a file request ends without completing.
using OnAsyncFileFailed = std::function<void(const AsyncFileOperateFailure& failure)>;

// One request to the file read service. The caller fills it in before AddFileOperate and then
// leaves it to the service until its last callback has run.
class AsyncFileOperate {
public:
    // Result codes in `errorcode`.
    static constexpr std::uint8_t kOk = 0;
    static constexpr std::uint8_t kTooShort = 2; // plain read: fewer than 8 bytes
    static constexpr std::uint8_t kMissingFile = 3; // read: no file at the path
    static constexpr std::uint8_t kFolderNotMade = 4; // write: the file's folder cannot be created
    static constexpr std::uint8_t kUnreadable = 5; // the file or pack cannot be read or written
    static constexpr std::uint8_t kIncomplete = 6; // pack: its files never complete the request

    bool IsRead = true; // false: write `bytes` to the file
    std::string zipName; // not empty: the file is a scrambled pack of this name
    bool zipReadAll = false; // pack: every file (true) or the one ending with `resName`
    OnAsyncFileRead progress; // optional; called for every result
    std::string LoadPath; // folder of the file
    std::string resName; // file name, or the name ending looked for in a pack
    // Content after a plain read; content to write; for a pack read, when set, the pack's
    // content itself, unpacked instead of the file.
    ByteArray bytes;
    OnAsyncFileRead callback; // called for the result that completes the request
    // Optional; called once when the request ends without a result that completes it: a
    // missing or short file, a file or pack that cannot be read, a pack whose entry count its
    // files never reach (0 included), a pack without the file asked for. Without it such a
    // request ends silently.
    OnAsyncFileFailed failure;
    // Written by the worker; atomic so that a caller may look at it while the request runs.
    std::atomic<std::uint8_t> errorcode = kOk;
    std::int32_t offset = 0; // carried for the caller; not read by the service
    std::int32_t count = 0; // carried for the caller; not read by the service
    Common::Arguments args; // carried for the caller; not read by the service
};

// One result of a request, delivered on the main thread.
struct AsyncFileOperateCallback {
    ByteArray bytes; // the delivered content
    std::string resName; // pack entry's full name; the request's name on write
    std::shared_ptr<AsyncFileOperate> target; // the request this result belongs to
    std::int32_t curNum = 0; // running number of this result within the request
    std::int32_t maxNum = 0; // the number of results that completes the request

    // Whether this result completes its request.
    bool Completes() const { return curNum >= 1 && maxNum >= 1 && curNum >= maxNum; }
};

// Why a request ended without completing, delivered on the main thread.
struct AsyncFileOperateFailure {
    std::shared_ptr<AsyncFileOperate> target;
    std::uint8_t errorcode = AsyncFileOperate::kOk; // one of the codes of AsyncFileOperate
    std::string reason; // for a log line
};

} // namespace Tessera::GameAssets
