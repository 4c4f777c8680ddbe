// kxcmp --version: the tool's version, the driver library it runs on and,
// given a module, the revision the driver reports.
#pragma once

#include "command.h"

namespace kxtool {

// The words after --version: nothing, or RESOURCE.
int run_version(const Args& args);

}  // namespace kxtool
