// intro-picture's help, in one place: `--help`, `help COMMAND` and usage errors print it, and the
// manual page can be made from it or checked against it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace picture {

struct CommandHelp {
    const char* name;      // "convert"
    const char* synopsis;  // "convert [OPTIONS] IMAGE OUT"
    const char* summary;   // one line, for the list of commands
    std::string text;      // the whole help, from its "Usage:" line
};

const std::vector<CommandHelp>& command_help();
const CommandHelp* find_command_help(std::string_view name);  // null when there is no such command

std::string general_help();
std::string version_text();  // "intro-picture 0.1.0 (git 0123456789ab)\n"

}  // namespace picture
