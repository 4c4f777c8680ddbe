// The command log, as the transport sees it.
#pragma once

#include "kxcmp_internal.h"

namespace kxcmp {
// Appends command as one line when logging is on; VI_SUCCESS at once when it
// is off. The switch is read once, under the same lock that writes the line,
// so a send never fails because another thread switched logging off meanwhile.
ViStatus log_if_enabled(ViConstString command);
}  // namespace kxcmp
