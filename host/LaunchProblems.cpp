/*
 * Listens to the engine's log and turns its warnings and errors into structured problems for
 * display. The sink runs on the logging thread, parses the line and queues it if its text is new;
 * Take hands the queue over. Parsing tries the fixed launcher lines first, then the pattern for a
 * file that failed to load, and last a general split at colons.
 */
#include "host/LaunchProblems.h"

#include <array>
#include <utility>

namespace PreUpdateHost {

namespace {

// The launcher's own lines, which carry no English text.
struct KnownLine {
    // Compared with the beginning of a log line; whatever follows it becomes the cause.
    std::string_view start;
    std::string_view what;
};
constexpr std::array kKnownLines{
    KnownLine{"下载文件出错", "downloads failed as often as the launch allows; the download alert follows"},
    KnownLine{"获取cdn地址失败,或者解析格式错误",
        "the update-info answer was refused (its ErrorCode is not 0, or it is empty)"},
    KnownLine{"服务器版本列表中的文件名会写到缓存之外,不下载",
        "a name in the server version list leads outside the cache; that file is not downloaded"},
};

bool IsAddress(std::string_view text)
{
    // Text with a space is refused, so a sentence that merely contains an address is not taken for
    // one.
    return text.find("://") != std::string_view::npos && text.find(' ') == std::string_view::npos;
}

bool IsPath(std::string_view text) { return text.starts_with('/') && text.find(": ") == std::string_view::npos; }

std::string Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n'))
        text.remove_suffix(1);
    return std::string(text);
}

} // namespace

LaunchProblem ProblemOf(std::string_view message, EngineHost::LogLevel level)
{
    LaunchProblem problem;
    // An exception is reported as "error" too, since only a warning has its own word.
    problem.level = level == EngineHost::LogLevel::Warning ? "warning" : "error";
    // GameLog adds "---->" and the caller's location; a line may carry a body after a newline.
    std::string_view line = message.substr(0, message.find("---->"));
    line = line.substr(0, line.find('\n'));
    problem.text = Trimmed(line);

    for (const KnownLine& known : kKnownLines) {
        if (line.starts_with(known.start)) {
            // For a line made of the known start and ": timeout", the rest is trimmed, loses its
            // colon and is trimmed again, which leaves "timeout".
            problem.what = known.what;
            problem.cause = Trimmed(line.substr(known.start.size()));
            if (problem.cause.starts_with(":"))
                problem.cause = Trimmed(std::string_view(problem.cause).substr(1));
            return problem;
        }
    }

    // "文件<path>加载错误<cause>": a file the asset loader could not load.
    constexpr std::string_view kFile = "文件", kNotLoaded = "加载错误";
    if (const std::size_t middle = line.find(kNotLoaded); line.starts_with(kFile) && middle != std::string_view::npos) {
        problem.what = "a file of the launch could not be loaded";
        // The path is what stands between the two markers, and the text after the second one is
        // the cause.
        problem.path = line.substr(kFile.size(), middle - kFile.size());
        problem.cause = Trimmed(line.substr(middle + kNotLoaded.size()));
        return problem;
    }

    // "cannot read: /data/a.bin: denied: code 5" splits into four parts: the first is what failed,
    // the second the path, and the others are joined again as the cause "denied: code 5".
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = line.find(": ", start);
        parts.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 2;
    }
    problem.what = Trimmed(parts.front());
    std::size_t causeFrom = 1;
    // The second part counts as an address or path only if a third follows. In "open failed:
    // /data/a" it stays the cause, and the word search further down fills in the path as well.
    if (parts.size() >= 3 && IsAddress(parts[1])) {
        problem.url = parts[1];
        causeFrom = 2;
    } else if (parts.size() >= 3 && IsPath(parts[1])) {
        problem.path = parts[1];
        causeFrom = 2;
    }
    std::string cause;
    for (std::size_t index = causeFrom; index < parts.size(); ++index)
        cause += (cause.empty() ? "" : ": ") + std::string(parts[index]);
    problem.cause = Trimmed(cause);
    // A line that names its address or file inside its own words.
    if (problem.url.empty() && problem.path.empty()) {
        // Words end at a space, a parenthesis or a double quote, so "failed (/data/a)" yields
        // "/data/a". The first address or path wins, and a lone "/" is passed over.
        for (std::size_t start = 0; start < line.size();) {
            std::size_t end = line.find_first_of(" ()\"", start);
            if (end == std::string_view::npos)
                end = line.size();
            const std::string_view word = line.substr(start, end - start);
            if (IsAddress(word)) {
                problem.url = word;
                break;
            }
            if (word.starts_with('/') && word.size() > 1) {
                problem.path = word;
                break;
            }
            start = end + 1;
        }
    }
    return problem;
}

LaunchProblems::LaunchProblems()
{
    // The sink holds a pointer to this object, so the destructor has to remove it.
    m_sinkId = EngineHost::Log::AddSink(
        [this](const std::string& message, EngineHost::LogLevel level) { Add(message, level); });
}

LaunchProblems::~LaunchProblems() { EngineHost::Log::RemoveSink(m_sinkId); }

void LaunchProblems::Add(const std::string& message, EngineHost::LogLevel level)
{
    if (level != EngineHost::LogLevel::Warning && level != EngineHost::LogLevel::Error &&
        level != EngineHost::LogLevel::Exception)
        return;
    // Parsing needs no shared state, so it is done before the lock is taken and other logging
    // threads wait less.
    LaunchProblem problem = ProblemOf(message, level);
    std::lock_guard lock(m_lock);
    // Take does not clear the seen texts, so a repeated line stays silent for the life of the
    // object. The caller's location is already cut off, so the same words logged from two places
    // count once.
    if (!m_seen.insert(problem.text).second)
        return;
    m_fresh.push_back(std::move(problem));
}

std::vector<LaunchProblem> LaunchProblems::Take()
{
    std::vector<LaunchProblem> taken;
    std::lock_guard lock(m_lock);
    // Swapping empties the shared list and keeps the time under the lock short.
    taken.swap(m_fresh);
    return taken;
}

} // namespace PreUpdateHost
