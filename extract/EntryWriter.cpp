#include "extract/EntryWriter.h"

#include "storage/CacheFolders.h"

#include <libdeflate.h>

#include <new>

namespace Tessera::GameAssets {

using EngineHost::ZipEntryInfo;

EntryWriter::EntryWriter(const EngineHost::ZipArchive& archive, std::stop_token stop, Inflate inflate,
    Common::Durability durability, std::mutex* folderLock)
    : m_archive(archive)
    , m_stop(std::move(stop))
    , m_inflate(inflate)
    , m_durability(durability)
    , m_folderLock(folderLock)
{
}

EntryWriter::~EntryWriter()
{
    if (m_decompressor)
        libdeflate_free_decompressor(m_decompressor);
}

std::exception_ptr EntryWriter::Write(const EntryPlan& plan, EntryReport& report)
{
    if (!plan.refusal.empty())
        return std::make_exception_ptr(UnsafeEntryNameError(plan.refusal));
    try {
        const ZipEntryInfo& entry = plan.entry;
        EnsureFolder(entry.isDirectory ? plan.target : std::filesystem::absolute(plan.target).parent_path());
        if (entry.isFile)
            WriteFile(plan, report);
        return nullptr;
    } catch (const ExtractStopped&) {
        throw;
    } catch (...) {
        return std::current_exception();
    }
}

void EntryWriter::EnsureFolder(const std::filesystem::path& folder)
{
    std::unique_lock<std::mutex> lock;
    if (m_folderLock)
        lock = std::unique_lock(*m_folderLock);
    // Inside the cache no link is followed: a planted one would lead the entry elsewhere.
    GameAsset::CreateFoldersWithoutLinks(folder);
}

void EntryWriter::WriteFile(const EntryPlan& plan, EntryReport& report)
{
    ThrowIfStopRequested();
    // Written beside the target and moved over it whole: a failed entry (a wrong password, a
    // damaged entry, a full disk) leaves neither a half-written file nor a lost earlier copy.
    Common::ReplacementFile file(plan.target);
    if (!TryWhole(plan.entry, file, report))
        Stream(plan.entry, file, report);
    file.Commit(m_durability);
}

// Inflates a small deflated entry at once, which is several times faster than through the
// stream. Anything unexpected (a damaged entry, a wrong password, sizes or checksum that do not
// match) leaves the file untouched and returns false: the stream then reports the fault exactly
// as it reports it for any other entry.
bool EntryWriter::TryWhole(const ZipEntryInfo& entry, Common::ReplacementFile& file, EntryReport& report)
{
    if (m_inflate != Inflate::WholeWhenSmall || !entry.deflated || !entry.crc || entry.size > kWholeEntryLimit)
        return false;
    ThrowIfStopRequested();
    if (!m_decompressor) {
        m_decompressor = libdeflate_alloc_decompressor();
        if (!m_decompressor)
            throw std::bad_alloc();
    }
    try {
        m_archive.ReadStored(entry.index, m_stored, kWholeEntryLimit + kWholeEntryLimit / 64 + 1024);
    } catch (const EngineHost::ZipArchiveError&) {
        return false;
    }
    m_inflated.resize(static_cast<std::size_t>(entry.size));
    std::size_t inflated = 0;
    const libdeflate_result result = libdeflate_deflate_decompress(
        m_decompressor, m_stored.data(), m_stored.size(), m_inflated.data(), m_inflated.size(), &inflated);
    if (result != LIBDEFLATE_SUCCESS || inflated != entry.size ||
        libdeflate_crc32(0, m_inflated.data(), inflated) != *entry.crc)
        return false;
    report.Started();
    file.Write(m_inflated.data(), inflated);
    report.Counted(inflated);
    report.Ended();
    return true;
}

void EntryWriter::Stream(const ZipEntryInfo& entry, Common::ReplacementFile& file, EntryReport& report)
{
    EngineHost::ZipEntryStream source = m_archive.OpenEntry(entry.index);
    if (m_buffer.empty())
        m_buffer.resize(kCopyBufferSize);
    report.Started();
    std::uint64_t total = 0;
    while (true) {
        ThrowIfStopRequested();
        // Fill the whole buffer, so that the pieces counted do not depend on how the stream
        // happens to cut its data.
        std::size_t filled = 0;
        std::size_t count = 0;
        do {
            count = source.Read(std::span(m_buffer).subspan(filled));
            filled += count;
        } while (count > 0 && filled < m_buffer.size());
        if (filled > 0) {
            file.Write(m_buffer.data(), filled);
            total += filled;
            report.Counted(total);
        }
        if (count == 0)
            break;
    }
    report.Ended();
}

void EntryWriter::ThrowIfStopRequested() const
{
    if (m_stop.stop_requested())
        throw ExtractStopped{};
}

} // namespace Tessera::GameAssets
