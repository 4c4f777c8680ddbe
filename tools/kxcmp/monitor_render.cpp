#include "monitor_render.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "command.h"

namespace kxtool {

namespace {

constexpr size_t kRecentShown = 10;
constexpr const char* kHideCursorAndClear = "\x1b[?25l\x1b[2J";
constexpr const char* kShowCursor = "\x1b[?25h";

}  // namespace

std::string printf_to_string(const char* pattern, ...) {
    char text[256];
    va_list values;
    va_start(values, pattern);
    const int length = std::vsnprintf(text, sizeof text, pattern, values);
    va_end(values);
    return std::string(text, static_cast<size_t>(std::clamp(length, 0, static_cast<int>(sizeof text) - 1)));
}

// Every line clears what is left of the old line, and the end clears what is
// below.
std::string render_screen(const MonitorView& view) {
    const char* eol = "\x1b[K\n";
    std::string screen = "\x1b[H";
    screen += "kxcmp monitor  " + view.resource + eol + eol;
    screen += "channel             ";
    for (int channel = 1; channel <= kChannels; ++channel) screen += printf_to_string("%3d", channel);
    screen += eol;
    const std::pair<const char*, ViUInt16> rows[] = {{"raw", view.registers.raw},
                                                     {"conditioned", view.registers.conditioned},
                                                     {"latched", view.registers.latched}};
    for (const auto& [name, value] : rows)
        screen += printf_to_string("%-12s  0x%04X", name, static_cast<unsigned>(value)) + "  " +
                  register_bits(value, '1', '.', "  ") + eol;
    screen += eol;
    screen += printf_to_string("interrupts  %lu", view.shown);
    if (view.count) screen += printf_to_string(" of %lu", *view.count);
    screen += view.timeout_ms > 0 ? printf_to_string("    timeout %ld ms", view.timeout_ms) : "    no timeout";
    if (view.overflowed) screen += "    QUEUE OVERFLOWED: interrupts lost";
    screen += eol;
    screen += view.state + eol + eol;
    screen += std::string("      #    seconds  status    raw     cond    latched") + eol;
    for (const Interrupt& interrupt : view.recent)
        screen += printf_to_string("%7lu %10.3f  0x%04X    0x%04X  0x%04X  0x%04X", interrupt.number,
                                   interrupt.seconds, static_cast<unsigned>(interrupt.status_id),
                                   static_cast<unsigned>(interrupt.registers.raw),
                                   static_cast<unsigned>(interrupt.registers.conditioned),
                                   static_cast<unsigned>(interrupt.registers.latched)) +
                  eol;
    screen += "\x1b[J";
    return screen;
}

const Table& interrupt_columns() {
    static const Table columns({"number", "seconds", "status_id", "raw", "raw_bits", "conditioned", "conditioned_bits",
                                "latched", "latched_bits"});
    return columns;
}

std::vector<Cell> interrupt_cells(const Interrupt& interrupt) {
    const Registers& r = interrupt.registers;
    std::vector<Cell> cells = {integer_cell(static_cast<long long>(interrupt.number)),
                               real_cell(interrupt.seconds, 3), hex_cell(interrupt.status_id, 4)};
    for (const ViUInt16 value : {r.raw, r.conditioned, r.latched}) {
        cells.push_back(hex_cell(value, 4));
        cells.push_back(text_cell(register_bits(value, '1', '0', "")));
    }
    return cells;
}

void MonitorOutput::emit(const std::string& text) {
    ok_ = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

void MonitorOutput::begin(const Registers& registers, const std::string& state) {
    view_.registers = registers;
    view_.state = state;
    if (terminal_) emit(kHideCursorAndClear + render_screen(view_));
    else if (lines_.format != Format::json && lines_.header) emit(interrupt_columns().header_line(lines_.format));
}

void MonitorOutput::show(const Interrupt& interrupt, bool overflowed) {
    view_.shown = interrupt.number;
    view_.overflowed = overflowed;
    if (!terminal_) {
        const std::vector<Cell> cells = interrupt_cells(interrupt);
        emit(lines_.format == Format::json ? interrupt_columns().json_object(cells) + "\n"
                                           : interrupt_columns().line(lines_.format, cells));
        return;
    }
    view_.registers = interrupt.registers;
    view_.recent.push_back(interrupt);
    if (view_.recent.size() > kRecentShown) view_.recent.erase(view_.recent.begin());
    emit(render_screen(view_));
}

void MonitorOutput::end(const std::optional<std::string>& state, bool overflowed) {
    if (!terminal_ || !ok_) return;
    view_.overflowed = overflowed;
    if (state) view_.state = *state;
    emit((state ? render_screen(view_) : std::string()) + kShowCursor);
}

}  // namespace kxtool
