#include "prompt_query.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command.h"
#include "session.h"
#include "visa_binding.h"

namespace kxtool {

namespace {

// IEEE 488.2 status byte: the SCPI error/event queue is not empty, a
// message is available.
constexpr ViUInt16 kStbErrorQueue = 0x04;
constexpr ViUInt16 kStbMav = 0x10;
// The event status bits the driver's check counts as errors (query,
// execution and command error).
constexpr ViInt32 kEsrErrors = 0x34;
// The driver reads every reply with this capacity.
constexpr ViUInt32 kReplyCapacity = 1024;

void sleep_one_ms() {
    const timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);  // a signal ends it early, which is wanted
}

// The reply's first line, as the driver's direct I/O cuts it: a line feed at
// the very start is skipped over, the first later one ends the line.
std::string first_line(const char* reply) {
    const char* end = std::strchr(reply[0] == '\n' ? reply + 1 : reply, '\n');
    return end ? std::string(reply, end) : std::string(reply);
}

// The driver's exchange: for a command, and for a VISA library that cannot
// read the status byte.
QueryEnd driver_exchange(ViSession session, std::string_view text, std::string& reply) {
    const std::string command(text);
    ViChar buffer[kTextSize] = {};
    const ViStatus status = kxcmp_direct_io(session, command.c_str(), buffer);
    buffer[kTextSize - 1] = '\0';
    reply = first_line(buffer);
    if (check("kxcmp_direct_io", status, session)) return QueryEnd::done;
    // A refused query leaves the driver waiting for a reply until its limit;
    // the module has said why in its error queue.
    if (status == kxcmp_ERROR_DEVICE_NOT_READY) take_module_errors(session);
    return QueryEnd::failed;
}

enum class Exchange { replied, refused, timed_out, stopped, failed };

// One text written and its reply read once the status byte shows it; the
// log gets the text as the driver would log it. Only transport failures are
// reported here.
Exchange exchange(ViSession session, std::string_view text, long timeout_ms, bool (*stop_requested)(),
                  std::string& reply) {
    ViUInt16 stb = 0;
    ViStatus status = visa::viReadSTB(session, &stb);
    if (!check("viReadSTB", status, session)) return Exchange::failed;
    // An entry already queued says nothing about this text; only a new one
    // ends the wait early.
    const bool queue_had_entries = (stb & kStbErrorQueue) != 0;

    ViUInt32 written = 0;
    status = visa::viWrite(session, reinterpret_cast<ViConstBuf>(text.data()), static_cast<ViUInt32>(text.size()),
                           &written);
    if (!check("viWrite", status, session)) return Exchange::failed;
    if (written != text.size()) {
        std::fprintf(stderr, "kxcmp: viWrite wrote %u of %zu bytes\n", static_cast<unsigned>(written), text.size());
        return Exchange::failed;
    }
    if (!log_sent(text)) return Exchange::failed;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (stop_requested && stop_requested()) return Exchange::stopped;
        status = visa::viReadSTB(session, &stb);
        if (!check("viReadSTB", status, session)) return Exchange::failed;
        if (stb & kStbMav) break;
        if ((stb & kStbErrorQueue) && !queue_had_entries) return Exchange::refused;
        if (std::chrono::steady_clock::now() >= deadline) return Exchange::timed_out;
        sleep_one_ms();
    }

    ViChar buffer[kTextSize] = {};
    ViUInt32 received = 0;
    status = visa::viRead(session, reinterpret_cast<ViPBuf>(buffer), kReplyCapacity, &received);
    if (!check("viRead", status, session)) return Exchange::failed;
    buffer[received < kReplyCapacity ? received : kReplyCapacity] = '\0';
    reply = first_line(buffer);
    return Exchange::replied;
}

}  // namespace

QueryEnd prompt_query(ViSession session, std::string_view text, long timeout_ms, bool (*stop_requested)(),
                      std::string& reply) {
    reply.clear();
    if (text.find('?') == std::string_view::npos) return driver_exchange(session, text, reply);
    ViUInt16 stb = 0;
    if (visa::viReadSTB(session, &stb) == VI_ERROR_NSUP_OPER) return driver_exchange(session, text, reply);

    Exchange end = exchange(session, text, timeout_ms, stop_requested, reply);
    // As after every exchange of the driver: the event status register.
    std::string esr;
    if (end == Exchange::replied) {
        end = exchange(session, "*ESR?", timeout_ms, stop_requested, esr);
        if (end == Exchange::replied) {
            const long bits = std::strtol(esr.c_str(), nullptr, 10) & 0xFF;
            if ((bits & kEsrErrors) == 0) return QueryEnd::done;
            std::fprintf(stderr, "kxcmp: the module reported an error (event status 0x%02lX)\n", bits);
            take_module_errors(session);
            return QueryEnd::failed;
        }
    }
    switch (end) {
        case Exchange::refused:
            std::fputs("kxcmp: the module refused the query\n", stderr);
            take_module_errors(session);
            return QueryEnd::failed;
        case Exchange::timed_out:
            // A reply that comes later must not answer the next query.
            visa::viClear(session);
            std::fprintf(stderr, "kxcmp: no reply within the timeout of %ld ms; the query was cleared\n", timeout_ms);
            // A module that had queued entries before could not say sooner
            // that it refused this one.
            take_module_errors(session);
            return QueryEnd::timed_out;
        case Exchange::stopped:
            visa::viClear(session);  // the module forgets the query
            return QueryEnd::stopped;
        default:
            return QueryEnd::failed;
    }
}

}  // namespace kxtool
