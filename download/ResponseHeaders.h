#pragma once

#include "download/HttpFileClient.h"

#include <string_view>

namespace GamePreUpdate {

// The header lines of an answer as the HTTP client hands them over, one at a time, and what a
// download keeps of them. A redirect and interim answers come first in the same stream: each
// status line begins a new block. Outside input: every line is taken as it comes, however long
// or malformed.
class ResponseHeaders {
public:
    enum class Line {
        Status, // "HTTP/…": a new answer begins; what the block before held is forgotten
        Header, // one header of the current answer
        End, // the blank line that ends the current answer's headers
    };
    // Takes one line, its line break included or not.
    Line Take(std::string_view line);

    // The current answer's headers: entity tag, modification date and content range (status and
    // length come from the client itself).
    const ResponseHead& head() const { return m_head; }
    // Whether the current answer names a place to go (a redirect to follow).
    bool hasLocation() const { return m_hasLocation; }

private:
    ResponseHead m_head;
    bool m_hasLocation = false;
};

// "bytes first-last/total" into head.rangeFirst and head.rangeTotal; both stay -1 when the
// value is not in that form or does not add up (last before first, total not beyond last).
void ParseContentRange(std::string_view value, ResponseHead& head);

} // namespace GamePreUpdate
