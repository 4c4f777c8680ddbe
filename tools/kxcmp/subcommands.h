// The subcommands of kxcmp; each row is defined in the file of its command.
#pragma once

#include "command.h"

namespace kxtool {

extern const Command scan_command;      // scan.cpp
extern const Command query_command;     // query.cpp
extern const Command info_command;      // info.cpp
extern const Command channels_command;  // channels.cpp
extern const Command read_command;      // read.cpp
extern const Command status_command;    // status.cpp
extern const Command monitor_command;   // monitor.cpp
extern const Command set_command;       // module_set.cpp
extern const Command settings_command;  // module_settings.cpp
extern const Command shell_command;     // shell.cpp

}  // namespace kxtool
