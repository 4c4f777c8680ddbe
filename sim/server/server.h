// The chassis server inside libkxsim_visa.so, and the `kxsim` program's
// entry into it. The server holds the library's own in-process chassis and
// serves it on a local socket: every request runs the same chassis
// operation an in-process call runs, on behalf of the client process that
// sent it.
#pragma once

#include <string>

namespace kxsim::server {

struct Options {
    std::string socket_path;  // empty: the default path
    std::string chassis_file;  // empty: KXSIM_CHASSIS or the built-in default
};

// Serves until `kxsim stop`, SIGTERM or SIGINT; the exit status of the program.
int serve(const Options& options);
// `kxsim status` and `kxsim stop`: 0 on success, 1 when no server answers.
int status(const std::string& socket_path);
int stop(const std::string& socket_path);

}  // namespace kxsim::server

// The `kxsim` program's main, exported for sim/server/main.cpp (the
// library's only export besides the VISA and kxsim.h functions).
extern "C" __attribute__((visibility("default"))) int kxsim_program_main(int argc, char** argv);
