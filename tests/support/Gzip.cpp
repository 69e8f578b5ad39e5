/*
 * Compresses a whole string in memory into one gzip stream with a single deflate call, throwing
 * when zlib fails.
 */
#include "support/Gzip.h"

#include <zlib.h>

#include <stdexcept>

namespace TestSupport {

std::string GzipOf(const std::string& bytes)
{
    z_stream stream{};
    // 15 window bits, and 16 for the gzip wrapper.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // compressBound allows for zlib's 6-byte wrapper; gzip's takes 18, so the spare 32 bytes let
    // one call finish.
    std::string out(compressBound(static_cast<uLong>(bytes.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // Comes before the check so that the throw does not leak zlib's state.
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    return out;
}

} // namespace TestSupport
