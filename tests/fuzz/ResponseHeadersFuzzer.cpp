// The download client's handling of an answer's header lines (status lines, Content-Range,
// entity tags, redirects), one line at a time, then the transfer's decision on the head: a range
// that does not add up is never taken for one.
#include "download/ResponseHeaders.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    GamePreUpdate::ResponseHeaders headers;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
        rest.remove_prefix(line.size());
        if (headers.Take(line) != GamePreUpdate::ResponseHeaders::Line::End)
            continue;
        const GamePreUpdate::ResponseHead& head = headers.head();
        const bool noRange = head.rangeFirst == -1 && head.rangeTotal == -1;
        const bool soundRange = head.rangeFirst >= 0 && head.rangeTotal > head.rangeFirst;
        if (!noRange && !soundRange)
            std::abort();
    }
    return 0;
}
