// The direct driver, libkxcmp-direct.so.1, for the reads that must keep up
// with the module. It is the front-panel build of the driver: no readiness
// polling before each transfer, each one bounded by the VISA timeout. Its
// sessions are VISA sessions like libkxcmp.so's, so it reads through the
// session the tool opened with libkxcmp.so.
#pragma once

#include <optional>

#include "registers.h"

namespace kxtool {

// The direct driver's session timeout, which bounds its transfers; a session
// opened by libkxcmp.so has none until it is given this one.
constexpr ViAttrState kDirectTimeoutMs = 5000;

// The register reads of the direct driver, loaded from the directory
// libkxcmp.so came from, with the --log file switched on in it too. None,
// with the reason on stderr, when it cannot be loaded.
std::optional<RegisterReads> direct_register_reads();

}  // namespace kxtool
