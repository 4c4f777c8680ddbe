// The `kxsim` program: its arguments, and the `kxsim status` and `kxsim
// stop` commands, which are clients of a running server through libtirpc's
// own clnt_vc.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <rpc/rpc.h>

#include "kxsim_rpc.h"
#include "server.h"
#include "socket_path.h"
#include "xdr_proc.h"

namespace kxsim::server {

namespace {

// A client of the `kxsim status` and `kxsim stop` commands, on a socket
// that passes the library's checks (a planted one is not asked). libtirpc's
// clnt_vc writes without MSG_NOSIGNAL, so a peer that closes would kill the
// command with SIGPIPE instead of letting it report and exit 1.
CLIENT* tool_client(const std::string& path) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string refusal;
    int fd = connect_to_server(path, refusal);
    if (fd < 0 && !refusal.empty()) {
        std::fprintf(stderr, "kxsim: refused the chassis server socket %s: %s\n", path.c_str(), refusal.c_str());
        return nullptr;
    }
    if (fd < 0) {
        std::fprintf(stderr, "kxsim: no chassis server answers on %s: %s\n", path.c_str(), std::strerror(errno));
        return nullptr;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, sizeof addr.sun_path - 1));
    netbuf nb{sizeof addr, sizeof addr, &addr};
    CLIENT* clnt = clnt_vc_create(fd, &nb, KXSIM_PROG, KXSIM_VERS, 0, 0);
    if (!clnt) {
        close(fd);
        std::fprintf(stderr, "kxsim: cannot talk to the chassis server on %s\n", path.c_str());
        return nullptr;
    }
    clnt_control(clnt, CLSET_FD_CLOSE, nullptr);
    timeval tv{10, 0};
    clnt_control(clnt, CLSET_TIMEOUT, reinterpret_cast<char*>(&tv));
    return clnt;
}

}  // namespace

int status(const std::string& path_option) {
    const std::string path = path_option.empty() ? default_socket_path() : path_option;
    CLIENT* clnt = tool_client(path);
    if (!clnt) return 1;
    kx_report rep{};
    enum clnt_stat st = kx_status_3(nullptr, &rep, clnt);
    if (st != RPC_SUCCESS) {
        std::fprintf(stderr, "kxsim: the chassis server on %s did not answer: %s\n", path.c_str(), clnt_sperrno(st));
        clnt_destroy(clnt);
        return 1;
    }
    std::fputs(rep.text ? rep.text : "", stdout);
    xdr_free(xdr_proc(xdr_kx_report), reinterpret_cast<char*>(&rep));
    clnt_destroy(clnt);
    return 0;
}

int stop(const std::string& path_option) {
    const std::string path = path_option.empty() ? default_socket_path() : path_option;
    CLIENT* clnt = tool_client(path);
    if (!clnt) return 1;
    kx_status_res res{};
    enum clnt_stat st = kx_stop_3(nullptr, &res, clnt);
    clnt_destroy(clnt);
    if (st != RPC_SUCCESS) {
        std::fprintf(stderr, "kxsim: the chassis server on %s did not answer: %s\n", path.c_str(), clnt_sperrno(st));
        return 1;
    }
    // The server removes its socket as it ends.
    for (int i = 0; i < 100; ++i) {
        struct stat s{};
        if (lstat(path.c_str(), &s) != 0) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

}  // namespace kxsim::server

namespace {

void usage(FILE* out) {
    std::fputs("usage: kxsim serve [CHASSIS-FILE] [--socket PATH]\n"
               "       kxsim status [--socket PATH]\n"
               "       kxsim stop [--socket PATH]\n",
               out);
}

}  // namespace

extern "C" int kxsim_program_main(int argc, char** argv) {
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        usage(stdout);
        return 0;
    }
    kxsim::server::Options options;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--socket" && i + 1 < argc) {
            options.socket_path = argv[++i];
        } else if (arg.rfind("--socket=", 0) == 0) {
            options.socket_path = arg.substr(9);
        } else if (command == "serve" && arg[0] != '-' && options.chassis_file.empty()) {
            options.chassis_file = arg;
        } else {
            std::fprintf(stderr, "kxsim: unexpected argument '%s'\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }
    if (command == "serve") return kxsim::server::serve(options);
    if (command == "status") return kxsim::server::status(options.socket_path);
    if (command == "stop") return kxsim::server::stop(options.socket_path);
    std::fprintf(stderr, "kxsim: unknown command '%s'\n", command.c_str());
    usage(stderr);
    return 2;
}
