#include "tools/FileOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace PreUpdateTools {
namespace {

namespace fs = std::filesystem;

std::system_error Failure(const std::string& what, const fs::path& file)
{
    return std::system_error(errno, std::generic_category(), what + " " + file.string());
}

} // namespace

void WriteWholeFile(const fs::path& file, std::span<const std::uint8_t> bytes)
{
    if (file.has_parent_path())
        fs::create_directories(file.parent_path());
    std::string temporary = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        throw Failure("cannot create a temporary file beside", file);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t now = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (now < 0 && errno == EINTR)
            continue;
        if (now <= 0) {
            const std::system_error error = Failure("cannot write", file);
            ::close(fd);
            ::unlink(temporary.c_str());
            throw error;
        }
        written += static_cast<std::size_t>(now);
    }
    // mkostemp creates the file for its owner only; a release is read by servers and packagers.
    const bool finished = ::fchmod(fd, 0644) == 0 && ::close(fd) == 0;
    if (!finished || ::rename(temporary.c_str(), file.c_str()) != 0) {
        const std::system_error error = Failure("cannot finish", file);
        ::unlink(temporary.c_str());
        throw error;
    }
}

void WriteWholeFile(const fs::path& file, std::string_view text)
{
    WriteWholeFile(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::vector<std::uint8_t> ReadWholeFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw Failure("cannot open", file);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw Failure("cannot read", file);
    return bytes;
}

} // namespace PreUpdateTools
