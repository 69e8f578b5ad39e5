#pragma once

#include <stdexcept>
#include <string>

namespace GamePreUpdate {

// The server could not be reached or refused the file: connection failures, TLS and
// certificate failures, error statuses, time limits.
class WebError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The server answered with an error status (or a redirect that names no place to go).
class HttpStatusError : public WebError {
public:
    explicit HttpStatusError(long status)
        : WebError("the server answered with the error status " + std::to_string(status))
        , status(status)
    {
    }
    long status;
};

// The server sent another file than the one asked for: a length or a CRC-32 that differs from
// what the caller expects. Trying again may succeed (a cache in front of the server, say).
class BodyMismatchError : public WebError {
public:
    using WebError::WebError;
};

// Reading the body or writing the file failed once the response had begun.
class FileIoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Receiving the body failed once it had begun (the connection broke): the bytes that arrived
// are sound, so the transfer may be resumed.
class BodyReadError : public FileIoError {
public:
    using FileIoError::FileIoError;
};

} // namespace GamePreUpdate
