#include "engine/web/LocalRead.h"

#include "engine/zip/ZipArchive.h"

#include <filesystem>
#include <fstream>

namespace EngineHost {
namespace {

WebResponse ReadPlainFile(const std::string& path, std::size_t maximumBytes)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return WebResponse::Failure("cannot read file " + path + ": no such file");
    const auto size = std::filesystem::file_size(path, error);
    if (error)
        return WebResponse::Failure("cannot read file " + path + ": " + error.message());
    if (size > maximumBytes)
        return WebResponse::Failure("cannot read file " + path + ": larger than " + std::to_string(maximumBytes) +
                                    " bytes");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return WebResponse::Failure("cannot read file " + path + ": it does not open");
    WebResponse response;
    response.body.resize(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(response.body.data()), static_cast<std::streamsize>(size));
    if (in.gcount() != static_cast<std::streamsize>(size))
        return WebResponse::Failure("cannot read file " + path + ": it changed while being read");
    return response;
}

WebResponse ReadPackedEntry(const std::string& path, const std::string& entry, std::size_t maximumBytes)
{
    try {
        const ZipArchive archive = ZipArchive::OpenFile(path);
        const auto index = archive.Find(entry);
        if (!index)
            return WebResponse::Failure("cannot read " + entry + " in " + path + ": no such entry");
        // Checked before inflating: the entry's size is refused without reading it.
        if (archive.Entry(*index).size > maximumBytes)
            return WebResponse::Failure("cannot read " + entry + " in " + path + ": larger than " +
                                        std::to_string(maximumBytes) + " bytes");
        WebResponse response;
        response.body = archive.Read(*index, maximumBytes);
        return response;
    } catch (const ZipArchiveError& error) {
        return WebResponse::Failure(error.what());
    }
}

} // namespace

WebResponse ReadLocalAddress(const WebAddress& address, std::size_t maximumBytes)
{
    switch (address.kind) {
    case WebAddress::Kind::File:
        return ReadPlainFile(address.location, maximumBytes);
    case WebAddress::Kind::PackedEntry:
        return ReadPackedEntry(address.location, address.entry, maximumBytes);
    case WebAddress::Kind::Http:
    case WebAddress::Kind::Unsupported:
        break;
    }
    return WebResponse::Failure("not a local address: " + address.location);
}

} // namespace EngineHost
