/*
 * Turns a command line into one subcommand's work and that work's outcome into an exit status.
 * Registration, parsing and running are separate phases: the Add...Command functions attach
 * options and callbacks to the CLI11 tree, parsing lets the chosen callback store its work in
 * `selected`, and RunProgram calls that work only after parsing has ended. Exceptions from the
 * work therefore pass through one chain of handlers, which prints a single "preupdate: ..." line
 * to console.err and picks the status.
 */
#include "host/Program.h"

#include "host/Commands.h"
#include "host/Interruption.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace PreUpdateHost {

namespace {

constexpr const char* kDescription =
    "preupdate: the launcher and updater of a mobile game, on a desktop machine.\n"
    "Runs a launch on a simulated phone against a real update server, serves releases for\n"
    "development, and builds the files a content server publishes.";

constexpr const char* kExamples =
    "Examples:\n"
    "  preupdate demo                         build a sample release, serve it and launch twice\n"
    "  preupdate release build --content game/content --modules game/lua --out out/release\n"
    "  preupdate serve --release out/release  serve a release on http://127.0.0.1:8080\n"
    "  preupdate run --device out/phone --package out/release/device/base.apk\n"
    "  preupdate versions dump FileVersionAndroid.json\n"
    "  preupdate codepack list android/gcode.pak\n"
    "  preupdate <command> --help             every option of one command, with examples\n"
    "\n"
    "Exit status: 0 success, 1 bad arguments or unusable files, 2 a launch stopped at an alert,\n"
    "3 a launch ran out of time.";

// CLI11 reports a misspelt command as a missing one; name it instead, with the commands there are.
std::optional<std::string> UnknownCommand(const CLI::App& program, int argc, const char* const* argv)
{
    // Walks down the command tree one argument at a time. For "preupdate release bild", "release"
    // matches and becomes `current`, then "bild" matches nothing and is reported as unknown for
    // 'preupdate release'. The walk gives up at the first option, or at a command without
    // subcommands, because what follows there may be an option's value or a positional such as a
    // folder; the parser judges those.
    const CLI::App* current = &program;
    std::string path = "preupdate";
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        // The overload with a filter lists the registered subcommands; without one CLI11 returns
        // those already parsed, and nothing has been parsed yet.
        const auto commands = current->get_subcommands([](const CLI::App*) { return true; });
        if (commands.empty() || argument.starts_with("-"))
            return std::nullopt;
        const CLI::App* next = nullptr;
        std::string names;
        for (const CLI::App* command : commands) {
            names += (names.empty() ? "" : ", ") + command->get_name();
            if (command->get_name() == argument)
                next = command;
        }
        if (!next)
            return fmt::format("unknown command '{}'{} (commands: {})", argument,
                current == &program ? "" : " for '" + path + "'", names);
        current = next;
        path += " " + argument;
    }
    return std::nullopt;
}

// "<what>: <path>: <cause>" for a file-system failure. The library's own text reads
// "filesystem error: cannot copy: Permission denied [a] [b]"; the paths go in the middle.
std::string FileSystemErrorText(const std::filesystem::filesystem_error& error)
{
    // For the sample text above, the prefix goes first, then everything from ": Permission denied"
    // on, which leaves "cannot copy"; the result is "cannot copy: a and b: Permission denied". If
    // the cause does not occur in the text, the rest of it stays whole.
    std::string what = error.what();
    const std::string cause = error.code().message();
    if (what.starts_with("filesystem error: "))
        what.erase(0, std::string_view("filesystem error: ").size());
    if (const std::size_t end = what.find(": " + cause); end != std::string::npos)
        what.erase(end);
    // The operations that only look at a file are named after their call.
    if (what == "status" || what == "symlink_status" || what == "file_size")
        what = "cannot look at";
    std::string paths = error.path1().string();
    if (!error.path2().empty())
        paths += " and " + error.path2().string();
    return paths.empty() ? fmt::format("{}: {}", what, cause) : fmt::format("{}: {}: {}", what, paths, cause);
}

constexpr const char* kMoreHelp = "Run with --help for more information.\n";

} // namespace

CLI::App* AddSubcommand(CLI::App& parent, CommandAction& selected, const std::string& name,
    const std::string& description, CommandAction work)
{
    CLI::App* command = parent.add_subcommand(name, description);
    // Parsing only records the work, it does not run it. `selected` is captured by reference, so
    // it must still exist when the program is parsed.
    command->callback([&selected, work = std::move(work)] { selected = work; });
    return command;
}

int RunProgram(int argc, const char* const* argv, Console& console)
{
    CLI::App program(kDescription, "preupdate");
    program.footer(kExamples);
    // Exactly one subcommand per run, so `selected` is not overwritten by a second one.
    program.require_subcommand(1);
    program.fallthrough(false);

    CommandAction selected;
    AddDemoCommand(program, selected);
    AddRunCommand(program, selected);
    AddServeCommand(program, selected);
    AddReleaseCommands(program, selected);
    AddVersionsCommands(program, selected);
    AddCodePackCommands(program, selected);

    if (argc < 2) {
        console.err << "preupdate: error: a command is required\n" << kMoreHelp;
        return kExitUsage;
    }
    if (const auto unknown = UnknownCommand(program, argc, argv)) {
        console.err << "preupdate: error: " << *unknown << '\n' << kMoreHelp;
        return kExitUsage;
    }
    try {
        program.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        // CallForHelp derives from ParseError, so this handler has to come before the next one, or
        // --help would be reported as an error.
        return program.exit(help, console.out, console.err) == 0 ? kExitSuccess : kExitUsage;
    } catch (const CLI::ParseError& error) {
        console.err << "preupdate: error: " << error.what() << '\n' << kMoreHelp;
        return kExitUsage;
    }
    // Calling an empty std::function would throw std::bad_function_call, so a parse that selected
    // nothing ends here with a usage message.
    if (!selected) {
        console.err << "preupdate: error: a command is required\n" << kMoreHelp;
        return kExitUsage;
    }
    try {
        // filesystem_error and bad_alloc derive from std::exception, so their handlers must stay
        // above the general one, or the rearranged path text and the plain memory message would be
        // lost.
        return selected(console);
    } catch (const UsageError& error) {
        console.err << "preupdate: error: " << error.what() << '\n';
        return kExitUsage;
    } catch (const InterruptedError&) {
        console.err << "preupdate: interrupted\n";
        return kExitInterrupted;
    } catch (const std::filesystem::filesystem_error& error) {
        console.err << "preupdate: error: " << FileSystemErrorText(error) << '\n';
        return kExitUsage;
    } catch (const std::bad_alloc&) {
        console.err << "preupdate: error: out of memory\n";
        return kExitUsage;
    } catch (const std::exception& error) {
        // Everything else a command raises names what it did, the path or URL, and the cause;
        // the program ends with that line rather than an abort.
        console.err << "preupdate: error: " << error.what() << '\n';
        return kExitUsage;
    } catch (...) {
        console.err << "preupdate: error: a failure that names no cause\n";
        return kExitUsage;
    }
}

} // namespace PreUpdateHost
