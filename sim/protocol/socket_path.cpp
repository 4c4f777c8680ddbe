#include "socket_path.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kxsim {

std::string default_socket_path() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return std::string(runtime) + "/kxsim/chassis.sock";
    return "/tmp/kxsim-" + std::to_string(getuid()) + "/chassis.sock";
}

namespace {

std::string directory_of(const std::string& socket_path) {
    const size_t slash = socket_path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : socket_path.substr(0, slash);
}

std::string octal_mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Whether a socket in the directory can only be this user's or root's.
// False when it is not (why says so) or when the directory cannot be
// examined (why empty, errno set).
bool directory_is_trusted(const std::string& dir, std::string& why) {
    struct stat st{};
    if (lstat(dir.c_str(), &st) != 0) return false;
    const uid_t me = getuid();
    if (!S_ISDIR(st.st_mode)) {
        why = "its directory " + dir + " is not a directory";
        return false;
    }
    if (st.st_uid != me && st.st_uid != 0) {
        why = "its directory " + dir + " belongs to uid " + std::to_string(st.st_uid) + ", not to uid " +
              std::to_string(me) + " or root";
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = "its directory " + dir + " (owner uid " + std::to_string(st.st_uid) + ", mode " +
              octal_mode(st.st_mode) + ") may be written by other users";
        return false;
    }
    return true;
}

}  // namespace

std::string server_from_environment() {
    const char* value = std::getenv("KXSIM_SERVER");
    if (!value || !*value) return {};
    if (std::strcmp(value, "default") == 0) return default_socket_path();
    return value;
}

bool prepare_socket_directory(const std::string& socket_path, bool is_default, std::string& error) {
    const std::string dir = directory_of(socket_path);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + dir + ": " + std::strerror(errno);
        return false;
    }
    struct stat st{};
    if (lstat(dir.c_str(), &st) != 0) {
        error = "cannot examine " + dir + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = dir + " is not a directory";
        return false;
    }
    if (st.st_uid != getuid()) {
        error = dir + " belongs to another user";
        return false;
    }
    if (is_default && (st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) {
        error = "cannot make " + dir + " private: " + std::strerror(errno);
        return false;
    }
    if (!is_default && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = dir + " (mode " + octal_mode(st.st_mode) +
                ") may be written by other users, who could put a socket of their own there: use a directory "
                "only its owner can write";
        return false;
    }
    return true;
}

int connect_socket(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

int connect_to_server(const std::string& path, std::string& refusal) {
    refusal.clear();
    const std::string dir = directory_of(path);
    if (!directory_is_trusted(dir, refusal)) {
        if (refusal.empty()) return -1;  // errno from lstat: no server there
        errno = EPERM;
        return -1;
    }
    int fd = connect_socket(path);
    if (fd < 0) return -1;
    // The credentials of the process that listens on the socket, as the
    // kernel recorded them: whoever made the socket file, only this user's
    // and root's servers are spoken to.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        refusal = std::string("cannot learn who serves it: ") + std::strerror(errno);
    } else if (cred.uid != getuid() && cred.uid != 0) {
        refusal = "it is served by uid " + std::to_string(cred.uid) + " (pid " + std::to_string(cred.pid) +
                  "), not by uid " + std::to_string(getuid()) + " or root";
    }
    if (!refusal.empty()) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

}  // namespace kxsim
