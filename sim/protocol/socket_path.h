// Where the chassis server listens: one local stream socket in a directory
// only its user can enter.
#pragma once

#include <string>

namespace kxsim {

// $XDG_RUNTIME_DIR/kxsim/chassis.sock, or /tmp/kxsim-<uid>/chassis.sock
// when that variable is unset or empty.
std::string default_socket_path();

// The socket KXSIM_SERVER names: "default" is the default path, anything
// else a path. Empty when the variable is unset or empty (in-process mode).
std::string server_from_environment();

// Makes the socket's directory if it is missing, with mode 0700. An existing
// directory must belong to this user; the default directory is made private
// again, any other must not be writable by other users (who could put a
// socket of their own there). False with a message when the path cannot be
// used.
bool prepare_socket_directory(const std::string& socket_path, bool is_default, std::string& error);

// Connects a local stream socket to path (close-on-exec). -1 with errno set
// when it cannot (ENAMETOOLONG for a path longer than a socket address holds).
int connect_socket(const std::string& path);

// A client's connection to the chassis server on path, on which nothing has
// been sent yet. It is made only when no one but this user and root can have
// put the socket there (its directory is theirs, and no other user may write
// to it) and the process listening on it is this user's or root's. -1
// otherwise: with errno set when the socket cannot be reached, or with
// refusal saying which check failed (the directory or the peer, and the
// owner found).
int connect_to_server(const std::string& path, std::string& refusal);

}  // namespace kxsim
