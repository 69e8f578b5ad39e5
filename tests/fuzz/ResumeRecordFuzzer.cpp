// A record of a download in progress, as the store finds it in its folder (written by an earlier
// run, or by anyone with access to the cache): Find and Open take it or discard it, never crash.
#include "FuzzFolder.h"

#include "download/ResumeStore.h"
#include "download/TransferErrors.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <span>
#include <string>

namespace {

// The record is written by a first transfer kept part way, then overwritten with the input.
const std::string kUrl = "http://127.0.0.1/a.bin";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzSupport::FuzzFolder folder("resume_record");
    folder.Clear();
    const std::filesystem::path store = folder.inside() / ".partial-downloads";
    const std::string savePath = (folder.inside() / "a.bin").string();
    std::filesystem::path record;
    {
        GamePreUpdate::ResumeStore writer(store);
        (void)writer.Find(kUrl, savePath);
        auto body = writer.Open(kUrl, savePath, std::nullopt, false, 100);
        body->Write(std::span<const char>("0123456789", 10));
        body->Keep("\"v1\"", 0);
    }
    for (const auto& entry : std::filesystem::directory_iterator(store))
        if (entry.path().extension() == ".json")
            record = entry.path();
    std::ofstream(record, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    GamePreUpdate::ResumeStore reader(store);
    const auto kept = reader.Find(kUrl, savePath);
    try {
        auto body = reader.Open(kUrl, savePath, kept, kept.has_value(), kept ? kept->total : 100);
        body->Write(std::span<const char>("abc", 3));
    } catch (const GamePreUpdate::FileIoError&) {
        // a body that cannot be opened is a failed transfer, not a fault
    }
    if (const std::string escaped = folder.EscapedFiles(); !escaped.empty())
        FuzzSupport::Finding("the store wrote outside its folder: " + escaped);
    return 0;
}
