// Functions inside the driver that every family uses. Not exported from
// libkxcmp.so; the tests reach them through the static copy of each build.
#pragma once

#include "Kxcmp.h"
#include "kxcmp_bounded_scan.h"

// Which build this is: the library build (libkxcmp.so) or the front-panel
// build linked into the panel program. Set by CMake, read only through
// kxcmp::kFrontPanelBuild.
#ifndef KXCMP_FRONT_PANEL_BUILD
#error "KXCMP_FRONT_PANEL_BUILD must be 0 or 1"
#endif

namespace kxcmp {
inline constexpr bool kFrontPanelBuild = KXCMP_FRONT_PANEL_BUILD != 0;
inline constexpr bool kLibraryBuild = !kFrontPanelBuild;

inline constexpr ViUInt16 kManufacturerId = kxcmp_MANUFACTURER_ID;
inline constexpr ViUInt16 kModelCode = kxcmp_MODEL_CODE;

// Every reply is read with this capacity into a buffer one byte larger.
inline constexpr ViUInt32 kReplyCapacity = kxcmp_TEXT_SIZE - 1;
}  // namespace kxcmp

// Argument checks
ViStatus kxcmp_invalid_session(ViSession session);
ViStatus kxcmp_invalid_integer_range(ViInt16 value, ViInt16 min, ViInt16 max, ViStatus error_code);
ViStatus kxcmp_invalid_real_range(ViReal64 value, ViReal64 min, ViReal64 max, ViStatus error_code);

// Word-serial transport
ViStatus kxcmp_is_ws_ready(ViSession session, ViUInt16 mask, ViPInt16 ready);  // library build only
ViStatus kxcmp_send_ws_cmd(ViSession session, ViConstString command, ViUInt32 length);
ViStatus kxcmp_read_instr_buff(ViSession session, ViChar* buffer, ViUInt32 count);
ViStatus kxcmp_check_instr_error(ViSession session);
namespace kxcmp {
// A query's write: kxcmp_send_ws_cmd, except that a failed log line (which
// comes after the module took the query) is handed back in log_status, not
// returned. The caller reads the reply first, so that it does not stay
// behind to break the session's next exchange, and then reports log_status.
ViStatus write_and_log(ViSession session, ViConstString command, ViUInt32 length, ViStatus& log_status);
}  // namespace kxcmp

// Identity, scan, log
ViStatus kxcmp_verify_id(ViSession session);
ViStatus kxcmp_log_cmd(ViConstString command);
