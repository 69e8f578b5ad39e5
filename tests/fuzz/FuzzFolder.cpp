/*
 * Gives a fuzz target a uniquely named folder on disk and tells whether an input wrote outside the
 * part meant for it. A target writes below inside(), asks EscapedFiles what lies next to it, then
 * calls Clear. Clear leaves root() itself alone, so whatever a target puts beside inside() it must
 * remove before asking.
 */
#include "FuzzFolder.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace FuzzSupport {

namespace {

// Memory-backed when the machine has it: every input writes and removes files.
std::filesystem::path ScratchParent()
{
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error))
        return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

} // namespace

FuzzFolder::FuzzFolder(const std::string& tag)
{
    std::string pattern = (ScratchParent() / ("preupdate-fuzz-" + tag + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        Finding("cannot create a scratch folder for " + tag);
    // mkdtemp has replaced the X's in place by now, so `pattern` holds the real folder name.
    m_root = pattern;
    m_inside = m_root / "inside";
    std::filesystem::create_directories(m_inside);
}

FuzzFolder::~FuzzFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

std::string FuzzFolder::EscapedFiles() const
{
    std::string escaped;
    for (const auto& entry : std::filesystem::directory_iterator(m_root)) {
        if (entry.path() != m_inside)
            escaped += entry.path().string() + "\n";
    }
    return escaped;
}

void FuzzFolder::Clear() const
{
    for (const auto& entry : std::filesystem::directory_iterator(m_inside))
        std::filesystem::remove_all(entry.path());
}

void Finding(const std::string& what)
{
    std::fprintf(stderr, "FINDING: %s\n", what.c_str());
    std::abort();
}

} // namespace FuzzSupport
