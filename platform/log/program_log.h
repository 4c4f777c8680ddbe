// A program's log: one line on stderr per call, "PROGRAM: text", where
// PROGRAM is the name the program was started as (kxgateway, kxsim). Lines
// from different threads never run into each other, and each is flushed as
// it is written, so that a reader of a pipe (a test, journald) sees it at
// once.
#pragma once

namespace kxlog {

// Longer texts are cut to this many bytes.
inline constexpr int kMaxLine = 1024;

void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kxlog
