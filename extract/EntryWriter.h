#pragma once

#include "common/ReplaceFile.h"
#include "engine/zip/ZipArchive.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

struct libdeflate_decompressor;

namespace Tessera::GameAssets {

// How far the writing of one entry has got, told by the thread that writes it.
class EntryReport {
public:
    virtual ~EntryReport() = default;
    // The copy begins: the target's temporary file and the entry's data are open.
    virtual void Started() = 0;
    // `total` bytes of the entry are written so far; grows with every call.
    virtual void Counted(std::uint64_t total) = 0;
    // The entry's data has ended where its declared size says.
    virtual void Ended() = 0;
};

// Thrown out of EntryWriter::Write when the job is asked to stop.
struct ExtractStopped { };

// An entry name refused because it would be written outside the destination folder.
class UnsafeEntryNameError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One entry of a job to be written: the archive's record of it and where it goes.
struct EntryPlan {
    EngineHost::ZipEntryInfo entry;
    std::filesystem::path target;
    std::string refusal; // why the name may not be written; nothing is written then
};

// Writes entries of one archive, one at a time: creates the folder the entry needs and writes a
// file entry beside its target, moved over it when complete. One writer per thread; it keeps
// its buffers from entry to entry.
class EntryWriter {
public:
    // Entries up to this size may be inflated in memory at once rather than streamed.
    static constexpr std::uint64_t kWholeEntryLimit = 8 * 1024 * 1024;
    static constexpr std::size_t kCopyBufferSize = 64 * 1024;

    enum class Inflate {
        Streamed, // every entry through the archive's stream, in pieces of kCopyBufferSize
        WholeWhenSmall, // deflated entries up to kWholeEntryLimit inflated at once
    };

    // Writers that work at once share `folderLock`: one of them at a time looks for and makes
    // the folders its entry needs, so that each missing folder is made once, by one of them.
    EntryWriter(const EngineHost::ZipArchive& archive, std::stop_token stop, Inflate inflate,
        Common::Durability durability, std::mutex* folderLock = nullptr);
    ~EntryWriter();
    EntryWriter(const EntryWriter&) = delete;
    EntryWriter& operator=(const EntryWriter&) = delete;

    // Returns why the entry could not be written (null once it is in place); an earlier file
    // at the target stays as it was then. Throws ExtractStopped only. Every failure is a new
    // error object, which its receiver may own alone.
    std::exception_ptr Write(const EntryPlan& plan, EntryReport& report);

private:
    void EnsureFolder(const std::filesystem::path& folder);
    void WriteFile(const EntryPlan& plan, EntryReport& report);
    bool TryWhole(const EngineHost::ZipEntryInfo& entry, Common::ReplacementFile& file, EntryReport& report);
    void Stream(const EngineHost::ZipEntryInfo& entry, Common::ReplacementFile& file, EntryReport& report);
    void ThrowIfStopRequested() const;

    const EngineHost::ZipArchive& m_archive;
    std::stop_token m_stop;
    Inflate m_inflate;
    Common::Durability m_durability;
    std::mutex* m_folderLock;
    std::vector<std::byte> m_buffer; // the streaming buffer, allocated at the first use
    std::vector<std::uint8_t> m_stored; // an entry's deflated bytes
    std::vector<std::uint8_t> m_inflated; // and what they inflate to
    libdeflate_decompressor* m_decompressor = nullptr;
};

} // namespace Tessera::GameAssets
