#pragma once

#include "download/BodyFile.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

namespace GamePreUpdate {

// Where a body that stopped part way was left, and what it may be resumed against.
struct ResumePoint {
    std::string validator; // the entity tag, else the modification date, the server sent
    std::int64_t total = 0; // the whole file's length
    std::int64_t length = 0; // the bytes kept
    std::uint32_t crc32 = 0; // of the bytes kept
    std::string body; // the kept body's file name in the store
};

// A body in the store: moved over its save path when complete; otherwise, when it is destroyed,
// kept with its record for a later resume (after Keep) or removed.
class ResumableBody : public BodyFile {
public:
    using BodyFile::BodyFile;
    // Keeps the body on destruction, with `validator` as what a resume is checked against and
    // `crc32` as the CRC-32 of the bytes written so far.
    virtual void Keep(std::string validator, std::uint32_t crc32) = 0;
};

// Bodies on their way to their save paths, kept in a folder of their own (hidden, in the cache,
// never a place of the content), so that a transfer that fails part way can be resumed by the
// next request for the same save path. A body's file name is its save path's key and a part of
// its own, created exclusively, so two transfers (of two processes, say) never write one file;
// a kept body has a record beside it, named by the key, that names the body and its validator.
// Nothing else reads these files. Worker thread only.
class ResumeStore {
public:
    explicit ResumeStore(std::filesystem::path folder);

    // The kept body for `savePath`, when it was left by a transfer of `url` and is whole as its
    // record says; a kept body that does not hold is removed.
    std::optional<ResumePoint> Find(const std::string& url, const std::string& savePath);
    // A body file for `savePath`: appending to the kept bytes of `resumeFrom`, or new (a body
    // kept earlier, `kept` from Find, is removed). Throws FileIoError.
    std::unique_ptr<ResumableBody> Open(const std::string& url, const std::string& savePath,
        const std::optional<ResumePoint>& kept, bool resume, std::int64_t total);
    // Removes what is kept for `savePath`.
    void Discard(const std::string& savePath);

    const std::filesystem::path& folder() const { return m_folder; }

private:
    class KeptBodyFile;

    // A new body's path: the key and a part never handed out before.
    std::filesystem::path NewBodyPath(const std::string& savePath);
    std::filesystem::path RecordPath(const std::string& savePath) const;
    // Makes the folder, replacing a file or a link found in its place.
    void CreateFolder();
    // Removes the bodies that no record names (left by a process that ended while writing).
    void RemoveOrphanBodies(const std::unordered_set<std::string>& keysWithRecords);
    // Whether a record may exist under `key`: one found in the folder when the store first
    // looked, or one a body handed out since may have written.
    bool MayHaveRecord(const std::string& key);

    std::filesystem::path m_folder;
    bool m_folderReady = false;
    // Keys that may have a record, so that a path never kept costs no look-up on disk; filled
    // from the folder at the first Find.
    std::optional<std::unordered_set<std::string>> m_mayHaveRecord;
};

} // namespace GamePreUpdate
