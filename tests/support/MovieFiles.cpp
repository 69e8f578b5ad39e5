/*
 * Builds shell commands for ffmpeg that turn its synthetic lavfi sources into small files. Both
 * makers create the parent folder, quote the caller's path and pass the command to RunFfmpeg,
 * which blocks until the program ends.
 */
#include "support/MovieFiles.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace TestSupport {
namespace {

// Single quotes keep the shell from reading anything in the path; a quote inside is closed,
// escaped and reopened.
std::string ShellQuoted(const std::string& text)
{
    // For example, it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

void RunFfmpeg(const std::string& command)
{
    // On POSIX this is a wait status, not the exit code itself: an exit code of 1 appears as 256.
    const int status = std::system(command.c_str());
    if (status != 0)
        throw std::runtime_error("ffmpeg failed (status " + std::to_string(status) + "): " + command);
}

} // namespace

void MakeMovie(const std::filesystem::path& path, double seconds, MovieContent content)
{
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    const std::string length = std::to_string(seconds);
    const std::string picture = "-f lavfi -i testsrc=size=64x64:rate=10 ";
    const std::string sound = "-f lavfi -i sine=frequency=440:sample_rate=8000 ";
    std::string inputs;
    switch (content) {
    case MovieContent::Picture:
        inputs = picture;
        break;
    case MovieContent::PictureAndSound:
        inputs = picture + sound;
        break;
    case MovieContent::SoundOnly:
        inputs = sound;
        break;
    }
    // The sources have no end of their own, so -t, placed after the inputs, limits the output to
    // `length` seconds. -y overwrites an existing file without asking.
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error " + inputs + "-t " + length +
        " -pix_fmt yuv420p -y " + ShellQuoted(path.string());
    RunFfmpeg(command);
}

void MakeColourMovie(const std::filesystem::path& path, const std::vector<std::string>& colours, double secondsEach)
{
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::string inputs;
    std::string streams;
    // Each source carries its own duration, so the command needs no -t. Two colours give
    // "[0:v][1:v]concat=n=2:v=1:a=0": two segments with one video and no audio stream, joined in
    // order.
    for (std::size_t i = 0; i < colours.size(); ++i) {
        inputs += "-f lavfi -i " +
            ShellQuoted("color=c=" + colours[i] + ":size=64x64:rate=10:duration=" + std::to_string(secondsEach)) + " ";
        streams += "[" + std::to_string(i) + ":v]";
    }
    const std::string joined = streams + "concat=n=" + std::to_string(colours.size()) + ":v=1:a=0";
    RunFfmpeg("ffmpeg -nostdin -hide_banner -loglevel error " + inputs + "-filter_complex " + ShellQuoted(joined) +
        " -pix_fmt yuv420p -y " + ShellQuoted(path.string()));
}

} // namespace TestSupport
