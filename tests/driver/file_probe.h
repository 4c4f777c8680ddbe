// Counts the files this process opens. The executable defines the C library's
// open functions itself, so every call (from the driver linked in here, from
// libstdc++ or from the simulator) passes through the counters and is then
// forwarded to the next definition (dlsym RTLD_NEXT).
#pragma once

namespace drvt {
unsigned long file_opens();
}
