// A client process of the chassis server for the tests across processes:
// each command does one thing a program on a station does and prints its
// outcome on stdout (statuses in hexadecimal), flushing as it goes.
//   hold-lock RSRC          lock exclusively, print "locked", wait to be killed
//   hold-lock-forked RSRC   the same, with the child of a fork living for 3 s
//                           beside it (making no call)
//   try-lock RSRC           an immediate exclusive lock attempt: its status
//   wait-event RSRC MS      print "waiting", then the status of one event wait
//   count-events RSRC MS    queue events for MS milliseconds: how many arrived
//   handler-events RSRC MS  the same through a handler
//   exchange RSRC N         N locked "*IDN?" exchanges and register reads,
//                           checking every reply: "ok N" or what went wrong
//   threads T N RSRC...     T threads at once (so as many connections), each
//                           making N such exchanges on its own session of
//                           one of the modules in turn: "ok T N" or what went wrong
//   big-replies RSRC N      a forced "*IDN?" reply of kBigReply bytes (the
//                           control call that sets it as long), then N
//                           queries reading it whole, checking every byte:
//                           "looping" after the first, then "ok N"
//   handles                 the server's open handles
//   open-rm                 the status of viOpenDefaultRM
#include <atomic>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kxsim.h"
#include "visa_extra_api.h"

namespace {

ViSession g_rm = VI_NULL;

ViSession open_session(const char* rsrc) {
    ViStatus st = viOpenDefaultRM(&g_rm);
    if (st != VI_SUCCESS) {
        std::printf("open-rm %08X\n", static_cast<unsigned>(st));
        std::exit(1);
    }
    ViSession vi = VI_NULL;
    st = viOpen(g_rm, rsrc, VI_NO_LOCK, 0, &vi);
    if (st != VI_SUCCESS) {
        std::printf("open %08X\n", static_cast<unsigned>(st));
        std::exit(1);
    }
    return vi;
}

__attribute__((format(printf, 1, 2))) void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

std::atomic<unsigned> g_handled{0};

ViStatus count_handler(ViSession, ViEventType type, ViEvent event, ViAddr) {
    ViUInt16 id = 0;
    if (type == VI_EVENT_VXI_SIGP && viGetAttribute(event, VI_ATTR_SIGP_STATUS_ID, &id) == VI_SUCCESS) ++g_handled;
    return VI_SUCCESS;
}

// N checked exchanges on vi: empty, or what went wrong.
std::string exchanges(ViSession vi, const char* rsrc, int n) {
    char expect[256] = "";
    char what[512] = "";
    // The ID register of a KX720 (other processes' locks refuse register
    // access too, so every access is made under this process's lock).
    const ViUInt16 id_expected = 0xBD61;
    for (int i = 0; i < n; ++i) {
        ViStatus st = viLock(vi, VI_EXCLUSIVE_LOCK, 5000, VI_NULL, VI_NULL);
        if (st != VI_SUCCESS) {
            std::snprintf(what, sizeof what, "lock %08X at %d", static_cast<unsigned>(st), i);
            return what;
        }
        ViUInt32 count = 0;
        st = viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?"), 5, &count);
        char reply[256] = "";
        ViUInt32 got = 0;
        if (st == VI_SUCCESS) st = viRead(vi, reinterpret_cast<ViPBuf>(reply), sizeof reply - 1, &got);
        ViUInt16 id = 0;
        ViStatus reg = viIn16(vi, VI_A16_SPACE, 0x00, &id);
        viUnlock(vi);
        if (reg != VI_SUCCESS || id != id_expected) {
            std::snprintf(what, sizeof what, "wrong register at %d: %08X %04X", i, static_cast<unsigned>(reg), id);
            return what;
        }
        if (st != VI_SUCCESS) {
            std::snprintf(what, sizeof what, "exchange %08X at %d", static_cast<unsigned>(st), i);
            return what;
        }
        reply[got] = '\0';
        if (i == 0) std::snprintf(expect, sizeof expect, "%s", reply);
        // The identification names the module by its logical address.
        const char* la = std::strrchr(rsrc, ':') ? std::strstr(rsrc, "::") + 2 : rsrc;
        if (std::strcmp(reply, expect) != 0 || !std::strstr(reply, std::string(la, std::strcspn(la, ":")).c_str())) {
            std::snprintf(what, sizeof what, "wrong reply at %d: %s", i, reply);
            return what;
        }
    }
    return "";
}

int exchange(const char* rsrc, int n) {
    ViSession vi = open_session(rsrc);
    const std::string what = exchanges(vi, rsrc, n);
    if (!what.empty()) {
        std::printf("%s\n", what.c_str());
        return 1;
    }
    viClose(g_rm);
    std::printf("ok %d\n", n);
    return 0;
}

int threads(int count, int n, const std::vector<const char*>& rsrcs) {
    std::mutex mutex;
    std::string failed;
    std::vector<std::thread> all;
    for (int t = 0; t < count; ++t) {
        all.emplace_back([&, t] {
            const char* rsrc = rsrcs[static_cast<size_t>(t) % rsrcs.size()];
            ViSession rm = VI_NULL, vi = VI_NULL;
            std::string what;
            ViStatus st = viOpenDefaultRM(&rm);
            if (st == VI_SUCCESS) st = viOpen(rm, rsrc, VI_NO_LOCK, 0, &vi);
            if (st != VI_SUCCESS) what = "open " + std::to_string(st);
            else what = exchanges(vi, rsrc, n);
            viClose(rm);
            std::lock_guard<std::mutex> guard(mutex);
            if (failed.empty()) failed = what;
        });
    }
    for (auto& t : all) t.join();
    if (!failed.empty()) say("%s\n", failed.c_str());
    else say("ok %d %d\n", count, n);
    return failed.empty() ? 0 : 1;
}

// Larger than a connection's ring in either direction, within one transfer.
constexpr size_t kBigReply = 200000;

int big_replies(const char* rsrc, int n) {
    ViSession vi = open_session(rsrc);
    const ViInt16 la = static_cast<ViInt16>(std::strtol(std::strstr(rsrc, "::") + 2, nullptr, 10));
    std::string big(kBigReply, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('A' + (i * 7 + i / 251) % 26);
    ViStatus st = kxsim_force_reply(0, la, "*IDN?", big.data(), big.size(), 0);
    if (st != VI_SUCCESS) {
        say("force %08X\n", static_cast<unsigned>(st));
        return 1;
    }
    std::vector<char> reply(kBigReply + 16);
    for (int i = 0; i < n; ++i) {
        ViUInt32 count = 0;
        st = viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?"), 5, &count);
        if (st == VI_SUCCESS) st = viRead(vi, reinterpret_cast<ViPBuf>(reply.data()), static_cast<ViUInt32>(reply.size()), &count);
        if (st < VI_SUCCESS || count != kBigReply || std::memcmp(reply.data(), big.data(), kBigReply) != 0) {
            say("wrong reply at %d: %08X, %u bytes\n", i, static_cast<unsigned>(st), static_cast<unsigned>(count));
            return 1;
        }
        if (i == 0) say("looping\n");
    }
    viClose(g_rm);
    say("ok %d\n", n);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string cmd = argv[1];
    const char* rsrc = argc > 2 ? argv[2] : "VXI0::24::INSTR";
    const long arg = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 0;
    if (cmd == "hold-lock" || cmd == "hold-lock-forked") {
        ViSession vi = open_session(rsrc);
        ViStatus st = viLock(vi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL);
        if (st != VI_SUCCESS) {
            say("lock %08X\n", static_cast<unsigned>(st));
            return 1;
        }
        if (cmd == "hold-lock-forked" && fork() == 0) {
            sleep(3);
            _exit(0);
        }
        say("locked\n");
        for (;;) pause();
    }
    if (cmd == "try-lock") {
        ViSession vi = open_session(rsrc);
        say("%08X\n", static_cast<unsigned>(viLock(vi, VI_EXCLUSIVE_LOCK, VI_TMO_IMMEDIATE, VI_NULL, VI_NULL)));
        return 0;
    }
    if (cmd == "wait-event") {
        ViSession vi = open_session(rsrc);
        if (viEnableEvent(vi, VI_EVENT_VXI_SIGP, VI_QUEUE, VI_NULL) != VI_SUCCESS) return 1;
        say("waiting\n");
        ViEvent event = VI_NULL;
        say("%08X\n", static_cast<unsigned>(viWaitOnEvent(vi, VI_EVENT_VXI_SIGP, static_cast<ViUInt32>(arg), nullptr,
                                                           &event)));
        return 0;
    }
    if (cmd == "count-events" || cmd == "handler-events") {
        ViSession vi = open_session(rsrc);
        const bool by_handler = cmd == "handler-events";
        ViStatus st = by_handler ? viInstallHandler(vi, VI_EVENT_VXI_SIGP, count_handler, nullptr) : VI_SUCCESS;
        if (st == VI_SUCCESS) st = viEnableEvent(vi, VI_EVENT_VXI_SIGP, by_handler ? VI_HNDLR : VI_QUEUE, VI_NULL);
        if (st != VI_SUCCESS) {
            say("enable %08X\n", static_cast<unsigned>(st));
            return 1;
        }
        say("counting\n");
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(arg);
        unsigned events = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (by_handler) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            ViEvent event = VI_NULL;
            if (viWaitOnEvent(vi, VI_EVENT_VXI_SIGP, 50, nullptr, &event) == VI_SUCCESS) {
                ++events;
                viClose(event);
            }
        }
        say("%u\n", by_handler ? g_handled.load() : events);
        viClose(g_rm);
        return 0;
    }
    if (cmd == "exchange") return exchange(rsrc, static_cast<int>(arg));
    if (cmd == "threads" && argc > 4) {
        return threads(static_cast<int>(std::strtol(argv[2], nullptr, 10)), static_cast<int>(arg),
                       std::vector<const char*>(argv + 4, argv + argc));
    }
    if (cmd == "big-replies") return big_replies(rsrc, static_cast<int>(arg));
    if (cmd == "handles") {
        say("%u\n", static_cast<unsigned>(kxsim_open_handles(KXSIM_HANDLE_ALL)));
        return 0;
    }
    if (cmd == "open-rm") {
        say("%08X\n", static_cast<unsigned>(viOpenDefaultRM(&g_rm)));
        return 0;
    }
    if (cmd == "virtual-time") {
        const double before = kxsim_now();
        say("%08X %08X %08X\n", static_cast<unsigned>(kxsim_use_virtual_time(1)),
            static_cast<unsigned>(kxsim_advance(3600.0)), static_cast<unsigned>(kxsim_use_virtual_time(0)));
        say("%s\n", kxsim_now() - before < 60.0 ? "real time" : "moved");
        return 0;
    }
    return 2;
}
