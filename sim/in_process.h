// The in-process backend: the chassis this library holds, each call run as
// entry_runner.h describes.
#pragma once

#include "backend.h"

namespace kxsim {

Backend& in_process_backend();

}  // namespace kxsim
