// The command log's process-wide path: empty means logging is off.
#pragma once

namespace kxcmp {
bool log_enabled();
}
