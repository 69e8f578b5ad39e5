#pragma once

#include <stdexcept>

namespace GamePreUpdate {

// The server could not be reached or refused the file: connection failures, TLS and
// certificate failures, error statuses, time limits.
class WebError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reading the body or writing the file failed once the response had begun.
class FileIoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace GamePreUpdate
