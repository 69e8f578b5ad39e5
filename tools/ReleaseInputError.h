#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace PreUpdateTools {

// Input that a release cannot be made from: a missing folder, a file name that the version list
// cannot hold, a code module that does not compile. Names the offending path.
class ReleaseInputError : public std::runtime_error {
public:
    ReleaseInputError(std::filesystem::path offending, const std::string& problem)
        : std::runtime_error(offending.string() + ": " + problem)
        , m_path(std::move(offending))
    {
    }

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace PreUpdateTools
