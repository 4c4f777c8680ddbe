// The rendering half of kxcmp monitor: on a terminal one screen redrawn in
// place, otherwise (or when a format is asked for) one line per interrupt,
// in TSV or CSV after a header line, or one JSON object per line.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "output.h"
#include "registers.h"

namespace kxtool {

// printf into a std::string of at most 255 characters (the monitor's lines
// are far shorter).
__attribute__((format(printf, 1, 2))) std::string printf_to_string(const char* pattern, ...);

// One interrupt shown, with the registers read after it.
struct Interrupt {
    unsigned long number = 0;  // counts from 1
    double seconds = 0.0;      // when it was taken, since the wait began
    ViUInt16 status_id = 0;
    Registers registers;
};

// What the terminal screen shows.
struct MonitorView {
    std::string resource;
    std::optional<unsigned long> count;
    long timeout_ms = 0;
    Registers registers;
    unsigned long shown = 0;
    bool overflowed = false;
    std::vector<Interrupt> recent;  // oldest first, at most kRecentShown
    std::string state;
};

// Writes the view to standard output, as a screen or as lines. Once a write
// fails (a reader that left) ok() stays false and nothing more is written.
class MonitorOutput {
public:
    // `terminal`: the screen, unless `lines` says that a format was asked for.
    MonitorOutput(bool terminal, const OutputOptions& lines, MonitorView view)
        : terminal_(terminal && !lines.chosen), lines_(lines), view_(std::move(view)) {}

    // The first screen, with the cursor hidden, or the header line.
    void begin(const Registers& registers, const std::string& state);
    // The screen with this interrupt as the latest, or its line.
    void show(const Interrupt& interrupt, bool overflowed);
    // The last screen, with `state` saying how the wait ended; without a
    // state (after a failure, whose report stands below the screen) only the
    // cursor is shown again.
    void end(const std::optional<std::string>& state, bool overflowed);

    bool ok() const { return ok_; }
    bool terminal() const { return terminal_; }

private:
    void emit(const std::string& text);

    bool terminal_;
    OutputOptions lines_;
    bool ok_ = true;
    MonitorView view_;
};

// The whole screen, drawn from the top left over the previous one.
std::string render_screen(const MonitorView& view);

// The columns of an interrupt's line: number, seconds, status_id, then each
// register in hex and as 16 digits (raw, raw_bits, conditioned, ...).
const Table& interrupt_columns();
std::vector<Cell> interrupt_cells(const Interrupt& interrupt);

}  // namespace kxtool
