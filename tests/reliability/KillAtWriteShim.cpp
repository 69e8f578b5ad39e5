// Preloaded into a launch (LD_PRELOAD) to cut the power at the k-th change the launch makes to
// the device's files: every open for writing, write, rename, delete, folder creation or
// truncation of a path below PREUPDATE_KILL_ROOT counts as one step, and step
// PREUPDATE_KILL_AT is never made: the process is killed (SIGKILL) just before it.
// With PREUPDATE_KILL_COUNT_FILE set, the number of steps made is written there at exit.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace {

// Constant-initialised, so steps taken before this library's own constructors run are kept. Atomic
// because several threads of the launch may reach a hook at once, and each must draw its own
// number.
std::atomic<long> g_steps{0};
thread_local bool g_inside = false; // per thread: the shim's own calls must not count themselves

// The environment is read once, when Config() is first called, so later changes to it have no
// effect. An unset PREUPDATE_KILL_AT, or one that atol cannot read, leaves killAt at 0; steps are
// numbered from 1, so the run is then counted but never cut.
struct Settings {
    std::string root;
    long killAt = 0;
    std::string countFile;
    Settings()
    {
        if (const char* value = getenv("PREUPDATE_KILL_ROOT"))
            root = value;
        if (const char* value = getenv("PREUPDATE_KILL_AT"))
            killAt = atol(value);
        if (const char* value = getenv("PREUPDATE_KILL_COUNT_FILE"))
            countFile = value;
    }
};

// Never destroyed: the count is written by a static destructor that may run after others.
const Settings& Config()
{
    static const Settings* const settings = new Settings;
    return *settings;
}

// Finds the next definition of `name` after this library in the loader's search order, which is
// the one the launch would have called without the shim. Calling the function by its plain name
// here would come back into the hook. `Function` must match the real signature exactly, since
// nothing checks the cast.
template <class Function>
Function Real(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Turns a path into the absolute form that Watched() compares with the root. With the working
// directory at /dev1, "files/a" becomes "/dev1/files/a"; for the *at calls the base is the folder
// behind the descriptor. An absolute path ignores `directory`, as the system calls do. A null path
// gives an empty string, which is never watched.
std::string Absolute(int directory, const char* path)
{
    if (path == nullptr)
        return {};
    if (path[0] == '/')
        return path;
    char base[4096];
    ssize_t length = -1;
    if (directory == AT_FDCWD) {
        if (getcwd(base, sizeof base) != nullptr)
            length = static_cast<ssize_t>(strlen(base));
    } else {
        const std::string link = "/proc/self/fd/" + std::to_string(directory);
        // readlink does not end its result with a zero byte, so the string below is built from the
        // returned length.
        length = readlink(link.c_str(), base, sizeof base - 1);
    }
    // With no base folder to be had, the path stays relative.
    if (length < 0)
        return path;
    return std::string(base, static_cast<std::size_t>(length)) + "/" + path;
}

// The /proc link of an open descriptor names its file. Sockets and pipes give text such as
// "socket:[123]", which does not begin with an absolute root, so writes to them are not counted. A
// closed or invalid descriptor gives an empty string.
std::string PathOfDescriptor(int fd)
{
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

// An empty root watches nothing, which turns the counting off; without that check every path would
// match the empty prefix.
bool Watched(const std::string& path)
{
    const std::string& root = Config().root;
    return !root.empty() && path.compare(0, root.size(), root) == 0;
}

// One step of the launch on the device's files: counted, and the power cut at the chosen one.
void Step(const std::string& path)
{
    // A call made by the shim's own work on this thread goes straight on to the real function.
    if (g_inside)
        return;
    g_inside = true;
    if (Watched(path)) {
        // The increment and the read are one atomic operation, so exactly one thread sees the
        // chosen number. With killAt 3, two changes reach the real functions and the third does
        // not. The step is counted before the real call, so a call that then fails has counted
        // too.
        const long step = ++g_steps;
        if (step == Config().killAt)
            kill(getpid(), SIGKILL);
    }
    g_inside = false;
}

// Looks up the descriptor's path first, then counts it like any other step. The early return
// spares each write a /proc lookup when no root is set.
void StepDescriptor(int fd)
{
    if (g_inside || Config().root.empty())
        return;
    g_inside = true;
    const std::string path = PathOfDescriptor(fd);
    // Must be cleared before Step(), which would otherwise return at once and count nothing.
    g_inside = false;
    Step(path);
}

// O_RDONLY is 0, so a plain read has none of these bits. Opening for reading with O_CREAT does
// count, since it may make the file.
bool Writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0; }
// "rb" does not count; "r+" does, through its plus sign.
bool WritesMode(const char* mode) { return mode && (strchr(mode, 'w') || strchr(mode, 'a') || strchr(mode, '+')); }

// Its one static object exists for the destructor, which runs at a normal exit and writes the
// total.
struct CountAtExit {
    ~CountAtExit()
    {
        if (Config().countFile.empty())
            return;
        // Left set for good: writing the count file, and anything this thread does afterwards, is
        // not a step.
        g_inside = true;
        if (FILE* file = Real<FILE* (*)(const char*, const char*)>("fopen")(Config().countFile.c_str(), "w")) {
            fprintf(file, "%ld\n", g_steps.load());
            fclose(file);
        }
    }
} g_countAtExit;

mode_t ModeArgument(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

} // namespace

extern "C" {

// The four ways to open a path share one body; the mode argument is there only with O_CREAT
// or O_TMPFILE.
#define PREUPDATE_COUNTED_OPEN(symbol, directory, path, flags, ...)                                                    \
    va_list arguments;                                                                                                 \
    va_start(arguments, flags);                                                                                        \
    const mode_t mode = ModeArgument(flags, arguments);                                                                \
    va_end(arguments);                                                                                                 \
    if (Writes(flags))                                                                                                 \
        Step(Absolute(directory, path));                                                                               \
    return Real<int (*)(__VA_ARGS__)>(symbol)

int open(const char* path, int flags, ...)
{
    // The macro ends in the real function's pointer, so the parentheses after it hold the
    // arguments of the real call.
    PREUPDATE_COUNTED_OPEN("open", AT_FDCWD, path, flags, const char*, int, mode_t)(path, flags, mode);
}

// Callers using 64-bit offsets bind to symbols of their own, so each such name needs its own hook.
int open64(const char* path, int flags, ...)
{
    PREUPDATE_COUNTED_OPEN("open64", AT_FDCWD, path, flags, const char*, int, mode_t)(path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...)
{
    PREUPDATE_COUNTED_OPEN("openat", directory, path, flags, int, const char*, int, mode_t)
    (directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...)
{
    PREUPDATE_COUNTED_OPEN("openat64", directory, path, flags, int, const char*, int, mode_t)
    (directory, path, flags, mode);
}

// No flags to test: creat makes or empties the file, so it always is a step.
int creat(const char* path, mode_t mode)
{
    Step(Absolute(AT_FDCWD, path));
    return Real<int (*)(const char*, mode_t)>("creat")(path, mode);
}

FILE* fopen(const char* path, const char* mode)
{
    if (WritesMode(mode))
        Step(Absolute(AT_FDCWD, path));
    return Real<FILE* (*)(const char*, const char*)>("fopen")(path, mode);
}

FILE* fopen64(const char* path, const char* mode)
{
    if (WritesMode(mode))
        Step(Absolute(AT_FDCWD, path));
    return Real<FILE* (*)(const char*, const char*)>("fopen64")(path, mode);
}

ssize_t write(int fd, const void* data, size_t size)
{
    StepDescriptor(fd);
    return Real<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset)
{
    StepDescriptor(fd);
    return Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset)
{
    StepDescriptor(fd);
    return Real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64")(fd, data, size, offset);
}

// One call is one step, however many pieces it carries.
ssize_t writev(int fd, const struct iovec* pieces, int count)
{
    StepDescriptor(fd);
    return Real<ssize_t (*)(int, const struct iovec*, int)>("writev")(fd, pieces, count);
}

// Only the output descriptor counts; the input is merely read.
ssize_t sendfile(int out, int in, off_t* offset, size_t count)
{
    StepDescriptor(out);
    return Real<ssize_t (*)(int, int, off_t*, size_t)>("sendfile")(out, in, offset, count);
}

ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t size, unsigned int flags)
{
    StepDescriptor(out);
    return Real<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned int)>("copy_file_range")(
        in, inOffset, out, outOffset, size, flags);
}

int ftruncate(int fd, off_t length)
{
    StepDescriptor(fd);
    return Real<int (*)(int, off_t)>("ftruncate")(fd, length);
}

int ftruncate64(int fd, off64_t length)
{
    StepDescriptor(fd);
    return Real<int (*)(int, off64_t)>("ftruncate64")(fd, length);
}

// The target path decides, so moving a finished file into the watched folder counts as one step.
int rename(const char* from, const char* to)
{
    Step(Absolute(AT_FDCWD, to));
    return Real<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat(int fromDirectory, const char* from, int toDirectory, const char* to)
{
    Step(Absolute(toDirectory, to));
    return Real<int (*)(int, const char*, int, const char*)>("renameat")(fromDirectory, from, toDirectory, to);
}

int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned int flags)
{
    Step(Absolute(toDirectory, to));
    return Real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(
        fromDirectory, from, toDirectory, to, flags);
}

int unlink(const char* path)
{
    Step(Absolute(AT_FDCWD, path));
    return Real<int (*)(const char*)>("unlink")(path);
}

int unlinkat(int directory, const char* path, int flags)
{
    Step(Absolute(directory, path));
    return Real<int (*)(int, const char*, int)>("unlinkat")(directory, path, flags);
}

int remove(const char* path)
{
    Step(Absolute(AT_FDCWD, path));
    return Real<int (*)(const char*)>("remove")(path);
}

int rmdir(const char* path)
{
    Step(Absolute(AT_FDCWD, path));
    return Real<int (*)(const char*)>("rmdir")(path);
}

int mkdir(const char* path, mode_t mode)
{
    Step(Absolute(AT_FDCWD, path));
    return Real<int (*)(const char*, mode_t)>("mkdir")(path, mode);
}

int mkdirat(int directory, const char* path, mode_t mode)
{
    Step(Absolute(directory, path));
    return Real<int (*)(int, const char*, mode_t)>("mkdirat")(directory, path, mode);
}

} // extern "C"
