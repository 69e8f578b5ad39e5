#pragma once

#include <filesystem>

namespace TestSupport {

// Makes an existing folder refuse new entries for as long as it lives, also for a process with
// the power to ignore permissions (tests often run as root): the write permissions are taken
// away and, where the file system allows it, the folder is marked immutable.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::filesystem::path folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // False when neither way binds this process; a test then has nothing to show.
    bool refusesWrites() const { return m_refusesWrites; }

private:
    std::filesystem::path m_folder;
    bool m_immutable = false;
    bool m_refusesWrites = false;
};

} // namespace TestSupport
