// Why a module raised no interrupt, from its own settings: kxcmp monitor says
// so when a wait ends without one.
#pragma once

#include "Kxcmp.h"

namespace kxtool {

// Reads the register-interface switches, the service request enable mask
// when interrupts come through the status byte, and the channels' enables;
// says on stderr, one line each, which of them keep the module from
// interrupting, or that none does. False when a read failed (reported).
bool explain_quiet_module(ViSession session);

}  // namespace kxtool
