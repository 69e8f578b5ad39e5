#pragma once

#include <string>
#include <string_view>

namespace EngineHost {

// The address of a web request, taken apart by kind.
struct WebAddress {
    enum class Kind {
        Http, // http:// or https://, fetched by the HTTP client
        File, // file://<absolute path> or a bare absolute path: a plain file
        PackedEntry, // jar:file://<zip path>!/<entry>: an entry of a zip file (an app package)
        Unsupported, // anything else; `problem` says why
    };

    Kind kind = Kind::Unsupported;
    std::string location; // the URL (Http) or the file's path (File, PackedEntry)
    std::string entry; // PackedEntry: the entry's name inside the zip
    std::string problem; // Unsupported: the error text

    static WebAddress Parse(std::string_view url);
};

} // namespace EngineHost
