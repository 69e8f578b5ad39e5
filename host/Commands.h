#pragma once

#include "host/Console.h"

#include <string>

namespace CLI {
class App;
}

namespace PreUpdateHost {

// A subcommand of `parent`; once the command line has chosen it, `work` is stored in `selected`.
CLI::App* AddSubcommand(CLI::App& parent, CommandAction& selected, const std::string& name,
    const std::string& description, CommandAction work);

// Each adds its subcommands to the program's command line; the one the user names stores its
// work in `selected`.
void AddVersionsCommands(CLI::App& program, CommandAction& selected);
void AddCodePackCommands(CLI::App& program, CommandAction& selected);
void AddServeCommand(CLI::App& program, CommandAction& selected);
void AddRunCommand(CLI::App& program, CommandAction& selected);
void AddReleaseCommands(CLI::App& program, CommandAction& selected);
// `release patches`, below the release command.
void AddReleasePatchesCommand(CLI::App& release, CommandAction& selected);
void AddDemoCommand(CLI::App& program, CommandAction& selected);

} // namespace PreUpdateHost
