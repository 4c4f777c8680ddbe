// A VISA library for the kxcmp tests: the simulated chassis, reached through
// its own entry points, with two things a separate kxcmp process cannot get
// from the simulator alone.
//
// - Interrupts. The simulated module raises them only with its register
//   interface in force, which takes a power cycle after INHOUSE:PSEUDO 1, and
//   every process starts from power-on. When the library is loaded it stores
//   INHOUSE:PSEUDO 1 on VXI0::24::INSTR, power-cycles the module and sends the
//   lines of KXTEST_SETUP (for instance "INHOUSE:REG_ENABLE 1"). The Status/ID
//   words in KXTEST_SIGNALS (blank-separated) are sent as VXI signals of that
//   module at once after the first successful viEnableEvent.
//   KXTEST_FAIL="OPERATION NTH STATUS" makes the nth call of that operation
//   after the set-up fail (kxsim_fail_call). KXTEST_SILENT="QUERY" makes the
//   module send nothing in answer to that query, and queue no error either:
//   a reply that does not come.
// - A census. When the last resource manager is about to be closed (the
//   driver's, at exit) the library writes to the file KXTEST_CENSUS what was
//   still open then and which calls the program made after the set-up:
//       instr N event N enable N disable N close N
//   A program that dies of a signal never gets there: no census file.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kxsim.h"

namespace {

struct Simulator {
#define KXTEST_POINTER(name, params, args) ViStatus(*name) params = nullptr;
    KX_VISA_OPERATIONS(KXTEST_POINTER)
#undef KXTEST_POINTER
};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "test_visa: %s\n", what);
    std::_Exit(99);
}

// The simulator's own entry points: this library's names would call back
// into itself.
const Simulator& sim() {
    static const Simulator entry_points = [] {
        void* handle = dlopen(KX_SIM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) fail(dlerror());
        Simulator s;
#define KXTEST_RESOLVE(name, params, args)                                      \
    s.name = reinterpret_cast<decltype(s.name)>(dlsym(handle, #name));        \
    if (s.name == nullptr) fail("the simulator lacks " #name);
        KX_VISA_OPERATIONS(KXTEST_RESOLVE)
#undef KXTEST_RESOLVE
        return s;
    }();
    return entry_points;
}

constexpr ViInt16 kInterface = 0;
constexpr ViInt16 kAddress = 24;
constexpr const char* kResource = "VXI0::24::INSTR";

void send(ViSession session, const std::string& command) {
    ViUInt32 written = 0;
    if (sim().viWrite(session, reinterpret_cast<ViConstBuf>(command.data()), static_cast<ViUInt32>(command.size()),
                      &written) < VI_SUCCESS)
        fail(("cannot send " + command).c_str());
}

// Every set-up line must be accepted: the module's error queue stays empty.
void check_accepted(ViSession session) {
    send(session, "SYST:ERR?");
    char reply[256] = {};
    ViUInt32 count = 0;
    if (sim().viRead(session, reinterpret_cast<ViPBuf>(reply), sizeof reply - 1, &count) < VI_SUCCESS ||
        std::strncmp(reply, "0,", 2) != 0)
        fail((std::string("the set-up was refused: ") + reply).c_str());
}

void inject_failure(const char* text) {
    char name[32] = {};
    unsigned nth = 0;
    long status = 0;
    if (std::sscanf(text, "%31s %u %li", name, &nth, &status) != 3) fail("KXTEST_FAIL: OPERATION NTH STATUS");
    int op = -1;
#define KXTEST_NAMED(operation, params, args) \
    if (std::strcmp(name, #operation) == 0) op = KXSIM_OP_##operation;
    KX_VISA_OPERATIONS(KXTEST_NAMED)
#undef KXTEST_NAMED
    if (op < 0 || kxsim_fail_call(op, nth, static_cast<ViStatus>(status)) < VI_SUCCESS)
        fail("KXTEST_FAIL: no such operation");
}

__attribute__((constructor)) void set_up_module() {
    const char* setup = std::getenv("KXTEST_SETUP");
    if (setup == nullptr) return;
    ViSession rm = VI_NULL, session = VI_NULL;
    if (sim().viOpenDefaultRM(&rm) < VI_SUCCESS || sim().viOpen(rm, kResource, VI_NULL, 0, &session) < VI_SUCCESS)
        fail("cannot open the module for the set-up");
    send(session, "INHOUSE:PSEUDO 1");
    if (kxsim_power_cycle(kInterface, kAddress) < VI_SUCCESS) fail("cannot power-cycle the module");
    std::string lines = setup;
    for (size_t start = 0; start < lines.size();) {
        const size_t end = std::min(lines.find('\n', start), lines.size());
        if (end > start) send(session, lines.substr(start, end - start));
        start = end + 1;
    }
    check_accepted(session);
    sim().viClose(rm);
    kxsim_calls_clear();
    if (const char* failure = std::getenv("KXTEST_FAIL")) inject_failure(failure);
}

__attribute__((constructor)) void silence_query() {
    const char* query = std::getenv("KXTEST_SILENT");
    if (query != nullptr && kxsim_force_reply(kInterface, kAddress, query, "", 0, 0) < VI_SUCCESS)
        fail("KXTEST_SILENT: cannot silence the query");
}

bool signals_sent = false;

void send_signals() {
    signals_sent = true;
    const char* words = std::getenv("KXTEST_SIGNALS");
    if (words == nullptr) return;
    for (char* end = nullptr;; words = end) {
        const unsigned long word = std::strtoul(words, &end, 0);
        if (end == words) break;
        kxsim_signal(kInterface, kAddress, static_cast<ViUInt16>(word), 0.0);
    }
}

struct Census {
    int instruments, events;
    unsigned long enables, disables, closes;
};

Census take_census() {
    return {kxsim_open_handles(KXSIM_HANDLE_INSTR), kxsim_open_handles(KXSIM_HANDLE_EVENT),
            kxsim_calls(KXSIM_OP_viEnableEvent), kxsim_calls(KXSIM_OP_viDisableEvent),
            kxsim_calls(KXSIM_OP_viClose)};
}

void write_census(const Census& census) {
    const char* path = std::getenv("KXTEST_CENSUS");
    if (path == nullptr) return;
    FILE* file = std::fopen(path, "w");
    if (file == nullptr) fail("cannot write the census");
    std::fprintf(file, "instr %d event %d enable %lu disable %lu close %lu\n", census.instruments, census.events,
                 census.enables, census.disables, census.closes);
    std::fclose(file);
}

// Every operation passes straight through to the simulator, except for the
// two specialised below.
template <auto Operation>
struct Pass {
    template <typename... Args>
    static ViStatus call(Args... args) {
        return (sim().*Operation)(args...);
    }
};

template <>
struct Pass<&Simulator::viClose> {
    // Closing the last resource manager closes everything still open, so the
    // census is taken just before and kept when that is what the call did.
    static ViStatus call(ViObject vi) {
        const Census before = take_census();
        const ViStatus status = sim().viClose(vi);
        if (status >= VI_SUCCESS && kxsim_open_handles(KXSIM_HANDLE_RM) == 0) write_census(before);
        return status;
    }
};

template <>
struct Pass<&Simulator::viEnableEvent> {
    static ViStatus call(ViSession vi, ViEventType type, ViUInt16 mechanism, ViEventFilter context) {
        const ViStatus status = sim().viEnableEvent(vi, type, mechanism, context);
        if (status >= VI_SUCCESS && !signals_sent) send_signals();
        return status;
    }
};

}  // namespace

// The status byte, which kxcmp watches while it waits for a reply.
extern "C" __attribute__((visibility("default"))) ViStatus viReadSTB(ViSession vi, ViPUInt16 status) {
    using ReadStb = ViStatus (*)(ViSession, ViPUInt16);
    static const ReadStb read_stb = [] {
        void* handle = dlopen(KX_SIM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        return handle ? reinterpret_cast<ReadStb>(dlsym(handle, "viReadSTB")) : nullptr;
    }();
    return read_stb ? read_stb(vi, status) : VI_ERROR_NSUP_OPER;
}

#define KXTEST_EXPORT(name, params, args) \
    extern "C" __attribute__((visibility("default"))) ViStatus name params { return Pass<&Simulator::name>::call args; }
KX_VISA_OPERATIONS(KXTEST_EXPORT)
#undef KXTEST_EXPORT
