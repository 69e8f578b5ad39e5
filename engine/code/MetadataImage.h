#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <lua.hpp>

// Metadata images describe the Lua-facing interface of a C++ module compiled into the app: its
// name and the names of its functions. The release tools write one per compiled module; at run
// time the loader checks a shipped image against what is really compiled in before the module
// becomes reachable from loaded code.
//
// Byte layout (integers little-endian, names UTF-8 without terminator):
//
//   offset  size  field
//   0       4     magic "TNMI" (54 4E 4D 49)
//   4       2     format version, 1
//   6       2     flags, 0 (no flag is defined; an image with one set asks for something
//                 this loader does not implement)
//   8       2     length L of the module name, at least 1
//   10      L     module name
//   10+L    2     number N of functions
//   ...           N times: 2-byte length F (at least 1), then F bytes of the function's name;
//                 no name twice
//   ...     8     fingerprint: 64-bit FNV-1a over the module name, a 00 byte, then every
//                 function name in byte order, each followed by a 00 byte
//
// The image ends right after the fingerprint. Because the fingerprint sorts the function names,
// it identifies the interface whatever order the names are listed in.
namespace EngineHost::Code {

// A function of a compiled module, as Lua calls it.
struct NativeFunction {
    std::string name;
    lua_CFunction function = nullptr;
};

// A C++ module compiled into the app and reachable from Lua once its metadata image is
// registered.
struct NativeModule {
    std::string name;
    std::vector<NativeFunction> functions;
};

inline constexpr std::uint16_t kMetadataImageVersion = 1;

// The interface an image describes.
struct MetadataImage {
    std::string moduleName;
    std::vector<std::string> functionNames; // in the image's order
};

enum class MetadataImageProblem {
    Malformed, // not an image: wrong magic, truncated, trailing bytes, bad names or fingerprint
    Unsupported, // a well-formed header that asks for a version or flag this reader lacks
};

struct MetadataImageReading {
    std::optional<MetadataImage> image;
    MetadataImageProblem problem = MetadataImageProblem::Malformed; // when there is no image
};

// Throws std::invalid_argument for a module the format cannot hold (an empty or over-long
// name, a function name given twice).
std::vector<std::uint8_t> WriteMetadataImage(const NativeModule& module);
std::vector<std::uint8_t> WriteMetadataImage(const MetadataImage& interface);

MetadataImageReading ReadMetadataImage(std::span<const std::uint8_t> bytes);

// The fingerprint stored in an image of `moduleName` with `functionNames`.
std::uint64_t InterfaceFingerprint(const std::string& moduleName, std::vector<std::string> functionNames);

} // namespace EngineHost::Code
