// Archives come from the app package and the content server. Whole-archive extraction from
// memory and single-entry extraction from a file, into a scratch folder; after every input
// nothing may exist beside that folder.
#include "FuzzFolder.h"

#include "extract/FileExtractManager.h"
#include "extract/ThreadUnCompress.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <stop_token>

namespace {

FuzzSupport::FuzzFolder& Scratch()
{
    static FuzzSupport::FuzzFolder folder("extract");
    return folder;
}

std::shared_ptr<Tessera::GameAssets::ThreadUnCompress> NewJob()
{
    auto job = std::make_shared<Tessera::GameAssets::ThreadUnCompress>();
    job->manager = &Tessera::Common::Singleton<Tessera::GameAssets::FileExtractManager>::Instance();
    job->outPath = Scratch().inside().string() + "/";
    return job;
}

void CheckNothingEscaped()
{
    // The job's messages run their (absent) callbacks here, as the per-frame pump would.
    Tessera::Common::Singleton<Tessera::GameAssets::FileExtractManager>::Instance().ProcessMsg();
    if (const std::string escaped = Scratch().EscapedFiles(); !escaped.empty())
        FuzzSupport::Finding("written outside the destination folder:\n" + escaped);
    Scratch().Clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto whole = NewJob();
    whole->filePath = "fuzz";
    whole->zipStream.assign(data, data + size);
    whole->ExtractZipStream(std::stop_token{});
    CheckNothingEscaped();

    const auto archive = Scratch().root() / "archive.zip";
    std::ofstream(archive, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // The packaged resource archive's name, which also takes its extra entries along.
    auto single = NewJob();
    single->filePath = archive.string();
    single->extractFileName = "assets/android0.zip";
    single->outName = "android0.zip";
    single->ExtractFile(std::stop_token{});
    std::filesystem::remove(archive);
    CheckNothingEscaped();
    return 0;
}
