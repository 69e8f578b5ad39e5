#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

namespace Tessera::GameAssets {

// A file being written by an extraction job. A failed entry (a wrong password, a damaged
// entry, a full disk) must leave neither an empty nor a half-written file in the cache, and must
// not cost the earlier copy: when the target exists, the bytes go to a file beside it that
// replaces it only at Commit; when it does not, they go to the target itself, which is removed
// again unless committed (no rename per file when a fresh cache is unpacked). Writes go
// straight to the system, one call per piece, so the caller decides the size of the pieces.
class OutputFile {
public:
    // Throws std::system_error when the file cannot be created.
    explicit OutputFile(const std::filesystem::path& target);
    // Removes what was written unless Commit put it in place.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Throws std::system_error when the bytes cannot be written.
    void Write(std::span<const std::byte> bytes);
    // Closes the file and, when it was written beside the target, moves it over the target.
    // Throws std::system_error when either fails.
    void Commit();

    static std::string PartialPathFor(const std::filesystem::path& target);

private:
    [[noreturn]] void Fail(const char* what, const std::string& path) const;

    int m_fd = -1;
    std::string m_target;
    std::string m_partial;
    bool m_besideTarget = false; // the target existed: written to m_partial
    bool m_committed = false;
};

} // namespace Tessera::GameAssets
