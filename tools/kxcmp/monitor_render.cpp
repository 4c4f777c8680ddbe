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

std::string interrupt_line(const Interrupt& interrupt) {
    const Registers& r = interrupt.registers;
    return printf_to_string("%lu\t%.3f\t0x%04X\t0x%04X\t", interrupt.number, interrupt.seconds,
                            static_cast<unsigned>(interrupt.status_id), static_cast<unsigned>(r.raw)) +
           register_bits(r.raw, '1', '0', "") + printf_to_string("\t0x%04X\t", static_cast<unsigned>(r.conditioned)) +
           register_bits(r.conditioned, '1', '0', "") +
           printf_to_string("\t0x%04X\t", static_cast<unsigned>(r.latched)) + register_bits(r.latched, '1', '0', "") +
           "\n";
}

void MonitorOutput::emit(const std::string& text) {
    ok_ = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

void MonitorOutput::begin(const Registers& registers, const std::string& state) {
    view_.registers = registers;
    view_.state = state;
    if (terminal_) emit(kHideCursorAndClear + render_screen(view_));
}

void MonitorOutput::show(const Interrupt& interrupt, bool overflowed) {
    view_.shown = interrupt.number;
    view_.overflowed = overflowed;
    if (!terminal_) {
        emit(interrupt_line(interrupt));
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
