#pragma once

#include <filesystem>
#include <string>

namespace FuzzSupport {

// A scratch folder for one fuzzing process: `root()` holds only `inside()`, so anything an
// input manages to write next to `inside()` (a traversal entry, say) is seen by EscapedFiles.
class FuzzFolder {
public:
    explicit FuzzFolder(const std::string& tag);
    ~FuzzFolder();
    FuzzFolder(const FuzzFolder&) = delete;
    FuzzFolder& operator=(const FuzzFolder&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    const std::filesystem::path& inside() const { return m_inside; }

    // Every path below root() that is not inside() itself or below it; empty when none.
    std::string EscapedFiles() const;
    // Empties inside() for the next input.
    void Clear() const;

private:
    std::filesystem::path m_root;
    std::filesystem::path m_inside;
};

// Aborts the fuzzing run with `what` (libFuzzer saves the input as a crash).
[[noreturn]] void Finding(const std::string& what);

} // namespace FuzzSupport
