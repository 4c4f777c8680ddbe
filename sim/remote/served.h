// The served backend: the chassis a `kxsim serve` holds, reached through
// the client mode of remote.h.
#pragma once

#include <string>

#include "backend.h"

namespace kxsim::remote {

// The backend for the server on `path`; the first call starts the client.
Backend& served_backend(const std::string& path);

}  // namespace kxsim::remote
