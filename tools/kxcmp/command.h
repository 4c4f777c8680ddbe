// The shared layer of kxcmp: the row every subcommand declares, the exit
// codes, usage errors and the sizes of the driver's text fields.
//
// Exit status: 0 success, 1 a driver call failed (function, status and its
// text on stderr), 2 a usage error (nothing was sent to any module); monitor
// adds its own endings (see its help).
#pragma once

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Kxcmp.h"

namespace kxtool {

constexpr int kExitOk = 0;
constexpr int kExitDriver = 1;
constexpr int kExitUsage = 2;

// A reply field can be 1024 characters; the driver terminates it.
constexpr size_t kTextSize = kxcmp_TEXT_SIZE;
constexpr int kChannels = kxcmp_NUM_CHANNELS;

// The words of a command line after the subcommand's name.
using Args = std::vector<std::string_view>;

// One subcommand: its file defines the row next to its code.
struct Command {
    const char* name;
    const char* usage;  // one or more "kxcmp ..." lines
    const char* help;   // what it does and prints
    int (*run)(const Command& self, const Args& args);
};

// Every line of a usage text, the first after "Usage: ", the later ones
// indented below it.
void print_usage_lines(FILE* out, const char* usage);

// "kxcmp COMMAND --help": the usage lines, a blank line, the help.
void print_command_help(FILE* out, const Command& command);

// Names the problem and, when a command is concerned, its usage on stderr;
// returns kExitUsage.
int usage_error(const Command* command, const std::string& problem);

// The text between single quotes, as usage errors show what they refuse.
std::string quoted(std::string_view text);

// Commands that inspect one module take exactly the resource name: 0 when
// they got it, else the exit status of the usage error.
int expect_resource_only(const Command& self, const Args& args);

// The whole command line, after the program name: the options before the
// command, "help", and the command found among `commands`.
int run_program(std::span<const Command* const> commands, const char* overview, const Args& args);

}  // namespace kxtool
