// Usage texts, usage errors and the dispatch of a command line to its
// subcommand.
#include "command.h"

#include <algorithm>

#include "numbers.h"
#include "session.h"
#include "version.h"

namespace kxtool {

// kxcmp_enable_disable_SCPILog keeps the path in a 128-byte field.
constexpr size_t kMaxLogPath = 127;
// A day: longer than any program holds a module for its exchanges.
constexpr long kMaxLockTimeoutMs = 86400000;

void print_usage_lines(FILE* out, const char* usage) {
    std::string_view rest(usage);
    const char* lead = "Usage: ";
    while (!rest.empty()) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        std::fprintf(out, "%s%.*s\n", lead, static_cast<int>(end), rest.data());
        lead = "       ";
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
}

void print_command_help(FILE* out, const Command& command) {
    print_usage_lines(out, command.usage);
    std::fputc('\n', out);
    std::fputs(command.help, out);
}

int usage_error(const Command* command, const std::string& problem) {
    std::fprintf(stderr, "kxcmp: %s\n", problem.c_str());
    if (command) print_usage_lines(stderr, command->usage);
    std::fprintf(stderr, "Try 'kxcmp %s%s--help'.\n", command ? command->name : "", command ? " " : "");
    return kExitUsage;
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

int expect_resource_only(const Command& self, const Args& args) {
    if (args.size() == 1) return kExitOk;
    return args.empty() ? usage_error(&self, "missing RESOURCE")
                        : usage_error(&self, "unexpected argument " + quoted(args[1]));
}

namespace {

bool is_help(std::string_view arg) { return arg == "--help" || arg == "-h"; }

const Command* find_command(std::span<const Command* const> commands, std::string_view name) {
    for (const Command* command : commands)
        if (name == command->name) return command;
    return nullptr;
}

}  // namespace

int run_program(std::span<const Command* const> commands, const char* overview, const Args& args) {
    size_t next = 0;
    while (next < args.size() && args[next].starts_with("-")) {
        const std::string_view option = args[next];
        if (is_help(option)) {
            std::fputs(overview, stdout);
            return kExitOk;
        }
        if (option == "--version")
            return run_version(Args(args.begin() + static_cast<std::ptrdiff_t>(next) + 1, args.end()));
        if (option == "--lock-timeout") {
            if (next + 1 == args.size()) return usage_error(nullptr, "--lock-timeout needs MS");
            const std::optional<long> ms = parse_integer(args[next + 1], 0, kMaxLockTimeoutMs);
            if (!ms)
                return usage_error(nullptr, "--lock-timeout takes milliseconds 0.." +
                                                std::to_string(kMaxLockTimeoutMs) + ", not " + quoted(args[next + 1]));
            set_lock_timeout(static_cast<ViUInt32>(*ms));
            next += 2;
            continue;
        }
        if (option != "--log") return usage_error(nullptr, "unknown option " + quoted(option));
        if (next + 1 == args.size()) return usage_error(nullptr, "--log needs FILE");
        const std::string_view path = args[next + 1];
        if (path.empty() || path.size() > kMaxLogPath)
            return usage_error(nullptr, "--log FILE must be 1 to 127 characters long");
        set_command_log(path);
        next += 2;
    }
    if (next == args.size()) return usage_error(nullptr, "no command given");

    const std::string_view name = args[next];
    const Args rest(args.begin() + static_cast<std::ptrdiff_t>(next) + 1, args.end());
    if (name == "help") {
        if (rest.empty()) {
            std::fputs(overview, stdout);
            return kExitOk;
        }
        const Command* command = rest.size() == 1 ? find_command(commands, rest[0]) : nullptr;
        if (!command) return usage_error(nullptr, "help takes one command name");
        print_command_help(stdout, *command);
        return kExitOk;
    }
    const Command* command = find_command(commands, name);
    if (!command) return usage_error(nullptr, "unknown command " + quoted(name));
    if (std::any_of(rest.begin(), rest.end(), is_help)) {
        print_command_help(stdout, *command);
        return kExitOk;
    }
    return command->run(*command, rest);
}

}  // namespace kxtool
