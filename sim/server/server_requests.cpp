// The chassis server's procedures that are more than one chassis call (the
// others are written out in the request loop): the operations that return
// only a status, values and register reads, attributes, formatted I/O and
// the control functions. Each acts for the connection's process, on its own
// objects only.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "remote.h"
#include "server_internal.h"

namespace kxsim::server {

namespace {

bool valid_op(int op) { return op_slot(op) >= 0; }

// The value of an access of `width` bytes that the chassis wrote into a
// 64-bit variable (in host order, so only its low bytes when narrower).
uint64_t narrow(uint64_t v, unsigned width) {
    uint8_t b1;
    uint16_t b2;
    uint32_t b4;
    switch (width) {
    case 1: std::memcpy(&b1, &v, 1); return b1;
    case 2: std::memcpy(&b2, &v, 2); return b2;
    case 4: std::memcpy(&b4, &v, 4); return b4;
    default: return v;
    }
}

}  // namespace

unsigned width_of(int op) {
    switch (op) {
    case KXSIM_OP_viIn8: case KXSIM_OP_viIn8Ex: case KXSIM_OP_viOut8: case KXSIM_OP_viOut8Ex:
    case KXSIM_OP_viMoveIn8: case KXSIM_OP_viMoveIn8Ex: case KXSIM_OP_viMoveOut8: case KXSIM_OP_viMoveOut8Ex:
    case KXSIM_OP_viPeek8: case KXSIM_OP_viPoke8:
        return 1;
    case KXSIM_OP_viIn16: case KXSIM_OP_viIn16Ex: case KXSIM_OP_viOut16: case KXSIM_OP_viOut16Ex:
    case KXSIM_OP_viMoveIn16: case KXSIM_OP_viMoveIn16Ex: case KXSIM_OP_viMoveOut16: case KXSIM_OP_viMoveOut16Ex:
    case KXSIM_OP_viPeek16: case KXSIM_OP_viPoke16:
        return 2;
    case KXSIM_OP_viIn32: case KXSIM_OP_viIn32Ex: case KXSIM_OP_viOut32: case KXSIM_OP_viOut32Ex:
    case KXSIM_OP_viMoveIn32: case KXSIM_OP_viMoveIn32Ex: case KXSIM_OP_viMoveOut32: case KXSIM_OP_viMoveOut32Ex:
    case KXSIM_OP_viPeek32: case KXSIM_OP_viPoke32:
        return 4;
    case KXSIM_OP_viIn64: case KXSIM_OP_viIn64Ex: case KXSIM_OP_viOut64: case KXSIM_OP_viOut64Ex:
    case KXSIM_OP_viMoveIn64: case KXSIM_OP_viMoveIn64Ex: case KXSIM_OP_viMoveOut64: case KXSIM_OP_viMoveOut64Ex:
    case KXSIM_OP_viPeek64: case KXSIM_OP_viPoke64:
        return 8;
    default:
        return 0;
    }
}

ViStatus do_simple(Calls& calls, const kx_simple_args& a) {
    const ViSession vi = a.vi;
    if (!valid_op(a.op)) return VI_ERROR_INV_PARAMETER;
    return run(a.op, [&](Chassis& c, auto& lock) -> ViStatus {
        KX_CHECK(c, vi);
        switch (a.op) {
        case KXSIM_OP_viClose: {
            const bool rm = c.root_of(vi) == vi;
            ViStatus st = c.close(vi);
            if (rm && st == VI_SUCCESS) calls.drop_rm(vi);
            return st;
        }
        case KXSIM_OP_viSetAttribute: return c.set_attribute(vi, static_cast<ViAttr>(a.a), a.b);
        case KXSIM_OP_viClear: return c.clear(vi);
        case KXSIM_OP_viUnlock: return c.unlock(vi);
        case KXSIM_OP_viAssertTrigger: return c.assert_trigger(vi, static_cast<ViUInt16>(a.a));
        case KXSIM_OP_viFlush: return c.flush(lock, vi, static_cast<ViUInt16>(a.a));
        case KXSIM_OP_viSetBuf: return c.set_buf(vi, static_cast<ViUInt16>(a.a), static_cast<ViUInt32>(a.b));
        case KXSIM_OP_viEnableEvent:
            return c.enable_event(vi, static_cast<ViEventType>(a.a), static_cast<ViUInt16>(a.b),
                                  static_cast<ViEventFilter>(a.c));
        case KXSIM_OP_viDisableEvent:
            return c.disable_event(vi, static_cast<ViEventType>(a.a), static_cast<ViUInt16>(a.b));
        case KXSIM_OP_viDiscardEvents:
            return c.discard_events(vi, static_cast<ViEventType>(a.a), static_cast<ViUInt16>(a.b));
        case KXSIM_OP_viUnmapAddress: return c.unmap_address(vi);
        case KXSIM_OP_viStatusDesc: return VI_SUCCESS;  // the text is the client library's
        case KXSIM_OP_viSPrintf: case KXSIM_OP_viVSPrintf: {
            // The session is checked here; the client formats.
            ViChar sink[1];
            return c.sprintf(vi, reinterpret_cast<ViPBuf>(sink), "", nullptr);
        }
        case KXSIM_OP_viSScanf: case KXSIM_OP_viVSScanf:
            return c.sscanf(vi, reinterpret_cast<ViConstBuf>(""), "", nullptr);
        case KXSIM_OP_viInstallHandler:
            // a: the event type; b: the client's handler is not null.
            return c.install_handler(vi, static_cast<ViEventType>(a.a), a.b ? forward_handler : nullptr,
                                     calls.handler_user());
        case KXSIM_OP_viUninstallHandler:
            // b: 1 every handler, 2 one of the client's (found), 0 none that exists.
            if (a.b == 1) return c.uninstall_handler(vi, static_cast<ViEventType>(a.a), VI_ANY_HNDLR, VI_NULL);
            return c.uninstall_handler(vi, static_cast<ViEventType>(a.a), forward_handler,
                                       a.b == 2 ? calls.handler_user() : reinterpret_cast<ViAddr>(~uintptr_t{0}));
        case KXSIM_OP_viOut8: case KXSIM_OP_viOut16: case KXSIM_OP_viOut32: case KXSIM_OP_viOut64:
        case KXSIM_OP_viOut8Ex: case KXSIM_OP_viOut16Ex: case KXSIM_OP_viOut32Ex: case KXSIM_OP_viOut64Ex:
            return c.out(vi, static_cast<ViUInt16>(a.a), a.b, width_of(a.op), a.c);
        case KXSIM_OP_viPoke8: case KXSIM_OP_viPoke16: case KXSIM_OP_viPoke32: case KXSIM_OP_viPoke64:
            c.poke(vi, reinterpret_cast<ViAddr>(static_cast<uintptr_t>(a.a)), width_of(a.op), a.b);
            return VI_SUCCESS;
        default:
            return VI_ERROR_NSUP_OPER;
        }
    });
}

// Reads and peeks. For viPeek the status says whether the value was read
// (an injected failure leaves the caller's value alone).
kx_value_res do_value(Calls& calls, const kx_simple_args& a) {
    kx_value_res res{};
    if (!valid_op(a.op)) {
        res.status = VI_ERROR_INV_PARAMETER;
        return res;
    }
    res.status = VI_ERROR_SYSTEM_ERROR;
    auto body = [&](Chassis& c, auto&) -> ViStatus {
        KX_CHECK(c, a.vi);
        res.done = true;
        const unsigned w = width_of(a.op);
        switch (a.op) {
        case KXSIM_OP_viReadSTB: {
            ViUInt16 v = 0;
            ViStatus st = c.read_stb(a.vi, a.a ? &v : nullptr);
            res.value = v;
            return st;
        }
        case KXSIM_OP_viMapAddress: {
            ViAddr address = nullptr;
            ViStatus st = c.map_address(a.vi, static_cast<ViUInt16>(a.a & 0xFFFF), a.b, a.c,
                                        static_cast<ViBoolean>((a.a >> 16) & 0xFF), (a.a >> 24) ? &address : nullptr);
            res.value = reinterpret_cast<uintptr_t>(address);
            return st;
        }
        default:
            if (w == 0) return VI_ERROR_NSUP_OPER;
            uint64_t v = 0;
            ViStatus st = c.in(a.vi, static_cast<ViUInt16>(a.a), a.b, w, a.c ? &v : nullptr);
            res.value = narrow(v, w);
            return st;
        }
    };
    if (a.op >= KXSIM_OP_viPeek8 && a.op <= KXSIM_OP_viPeek64) {
        // run_void semantics: a failed call does nothing.
        bool done = false;
        run_void(a.op, [&](Chassis& c) {
            std::unique_lock<std::mutex>* none = nullptr;
            (void)none;
            if (!calls.mine(c, a.vi)) return;
            uint64_t v = 0;
            const unsigned w = width_of(a.op);
            c.peek(a.vi, reinterpret_cast<ViAddr>(static_cast<uintptr_t>(a.a)), w, &v);
            res.value = narrow(v, w);
            done = true;
        });
        res.done = done;
        res.status = done ? VI_SUCCESS : VI_ERROR_SYSTEM_ERROR;
        return res;
    }
    res.status = run(a.op, body);
    return res;
}

// A zeroed value buffer filled twice with different patterns tells how many
// bytes the attribute has: those the chassis wrote are the same both times.
kx_attr_res do_get_attr(Calls& calls, const kx_simple_args& a, std::vector<char>& storage) {
    kx_attr_res res{};
    unsigned char first[KXSIM_MAX_ATTR], second[KXSIM_MAX_ATTR];
    std::memset(first, 0x00, sizeof first);
    std::memset(second, 0xFF, sizeof second);
    res.status = run(KXSIM_OP_viGetAttribute, [&](Chassis& c, auto&) -> ViStatus {
        KX_CHECK(c, a.vi);
        if (!a.a) return c.get_attribute(a.vi, static_cast<ViAttr>(a.b), nullptr);
        ViStatus st = c.get_attribute(a.vi, static_cast<ViAttr>(a.b), first);
        if (st >= VI_SUCCESS) c.get_attribute(a.vi, static_cast<ViAttr>(a.b), second);
        return st;
    });
    size_t n = 0;
    for (size_t i = 0; i < sizeof first; ++i)
        if (first[i] == second[i]) n = i + 1;
    storage.assign(first, first + n);
    res.value.value_len = static_cast<u_int>(n);
    res.value.value_val = storage.data();
    return res;
}

// ---- Formatted I/O --------------------------------------------------------------

// op -1: the continuation of an output longer than one call.
ViStatus do_print(Calls& calls, const kx_print_args& a) {
    if (a.op != -1 && !valid_op(a.op)) return VI_ERROR_INV_PARAMETER;
    auto body = [&](Chassis& c, std::unique_lock<std::mutex>& lock) -> ViStatus {
        KX_CHECK(c, a.vi);
        // The session and its lock first, as viPrintf checks them before formatting.
        if (ViStatus st = c.buf_write(a.vi, nullptr, 0, nullptr); st != VI_SUCCESS) return st;
        for (u_int i = 0; i < a.segments.segments_len; ++i) {
            const kx_segment& s = a.segments.segments_val[i];
            if (s.bytes.kx_data_len > 0) {
                ViStatus st = c.buf_write(a.vi, reinterpret_cast<ViConstBuf>(s.bytes.kx_data_val),
                                          s.bytes.kx_data_len, nullptr);
                if (st != VI_SUCCESS) return st;
            }
            if (s.flush)
                if (ViStatus st = c.flush(lock, a.vi, VI_WRITE_BUF); st != VI_SUCCESS) return st;
        }
        if (a.status != VI_SUCCESS) return a.status;
        if (a.query) {
            if (ViStatus st = c.flush(lock, a.vi, VI_WRITE_BUF); st != VI_SUCCESS) return st;
            return c.flush(lock, a.vi, VI_READ_BUF_DISCARD);
        }
        return VI_SUCCESS;
    };
    return a.op == -1 ? shared_call(body) : run(a.op, body);
}

// Formatted input: the chassis hands out the read buffer's unread bytes.
// Its own scan loop (formatted_io.cpp) does the same in-process.
kx_scan_res do_scan(Calls& calls, const kx_scan_args& a, std::string& storage) {
    kx_scan_res res{};
    auto body = [&](Chassis& c, std::unique_lock<std::mutex>& lock) -> ViStatus {
        KX_CHECK(c, a.vi);
        bool end = false;
        ViStatus st = c.scan_step(lock, a.vi, a.first, a.used, a.finish, storage, end);
        res.end = end;
        return st;
    };
    if (a.op >= 0 && !valid_op(a.op)) {
        res.status = VI_ERROR_INV_PARAMETER;
        return res;
    }
    // The first step of viScanf counts as its call; viQueryf's was counted
    // with its formatted write (op -1).
    if (a.first && a.op >= 0) {
        res.status = run(a.op, body);
    } else {
        res.status = shared_call(body);
    }
    if (storage.size() > KXSIM_MAX_DATA) storage.resize(KXSIM_MAX_DATA);
    res.data.kx_data_len = static_cast<u_int>(storage.size());
    res.data.kx_data_val = storage.data();
    return res;
}

// ---- Control functions ------------------------------------------------------------

kx_control_res do_control(const kx_control_args& a, std::string& storage) {
    kx_control_res res{};
    const std::string text(a.text.kx_data_val, a.text.kx_data_len);
    auto st = [&](ViStatus s) { res.status = s; };
    switch (a.fn) {
    case remote::kLoadChassis: {
        // bytes: the file the client read the description from.
        const std::string source = a.bytes.kx_data_len ? std::string(a.bytes.kx_data_val, a.bytes.kx_data_len)
                                                       : std::string("chassis description");
        st(control([&](Chassis& c) { return c.load(a.null_text ? nullptr : text.data(), text.size(), source); },
                   VI_ERROR_ALLOC));
        break;
    }
    case remote::kPowerCycle: st(control([&](Chassis& c) { return c.power_cycle(a.i1, a.i2); }, VI_ERROR_SYSTEM_ERROR)); break;
    case remote::kSetInput:
        st(control([&](Chassis& c) { return c.set_input(a.i1, a.i2, a.i3, a.i4, a.d1, a.d2, a.d3); },
                   VI_ERROR_SYSTEM_ERROR));
        break;
    case remote::kSignal:
        st(control([&](Chassis& c) { return c.signal(a.i1, a.i2, static_cast<ViUInt16>(a.i3), a.d1); }, VI_ERROR_ALLOC));
        break;
    case remote::kFailCall:
        st(control([&](Chassis& c) { return c.fail_call(a.i1, static_cast<unsigned>(a.u1), a.i2); }, VI_ERROR_ALLOC));
        break;
    case remote::kFailAttribute:
        st(control([&](Chassis& c) { return c.fail_attribute(a.i1, a.i2, static_cast<ViAttr>(a.u1), a.i3); },
                   VI_ERROR_ALLOC));
        break;
    case remote::kShortWrite:
        st(control([&](Chassis& c) { return c.short_write(static_cast<unsigned>(a.u1), static_cast<ViUInt32>(a.i1)); },
                   VI_ERROR_ALLOC));
        break;
    case remote::kStickResponse:
        st(control([&](Chassis& c) { return c.stick_response(a.i1, a.i2, a.i3); }, VI_ERROR_SYSTEM_ERROR));
        break;
    case remote::kForceReply: {
        // i3: 1 no reply text, 2 a reply longer than the protocol carries
        // (which the chassis refuses as too long).
        const std::string reply(a.bytes.kx_data_val, a.bytes.kx_data_len);
        st(control([&](Chassis& c) {
                       return c.force_reply(a.i1, a.i2, a.null_text ? nullptr : text.c_str(),
                                            (a.i3 & 1) ? nullptr : reply.data(),
                                            (a.i3 & 2) ? SIZE_MAX : reply.size(), static_cast<unsigned>(a.u1));
                   },
                   VI_ERROR_ALLOC));
        break;
    }
    case remote::kRaiseEsr:
        st(control([&](Chassis& c) { return c.raise_esr(a.i1, a.i2, static_cast<unsigned>(a.u1)); }, VI_ERROR_SYSTEM_ERROR));
        break;
    case remote::kFailSelfTest:
        st(control([&](Chassis& c) { return c.fail_self_test(a.i1, a.i2, a.i3); }, VI_ERROR_SYSTEM_ERROR));
        break;
    case remote::kClearFaults: control([&](Chassis& c) { c.clear_faults(); return 0; }, 0); break;
    case remote::kTrafficCount:
        res.value = static_cast<int64_t>(control([&](Chassis& c) { return c.traffic_count(); }, size_t{0}));
        break;
    case remote::kTrafficGet:
    case remote::kTrafficResource: {
        const size_t capacity = std::min<uint64_t>(a.u1, KXSIM_MAX_DATA);
        storage.assign(capacity, '\0');
        res.value = control(
            [&](Chassis& c) {
                char* buf = capacity ? storage.data() : nullptr;
                return a.fn == remote::kTrafficGet ? c.traffic_bytes(static_cast<size_t>(a.i1), buf, capacity)
                                                   : c.traffic_resource(static_cast<size_t>(a.i1), buf, capacity);
            },
            -1L);
        res.data.kx_data_len = static_cast<u_int>(storage.size());
        res.data.kx_data_val = storage.data();
        break;
    }
    case remote::kTrafficClear: control([&](Chassis& c) { c.traffic_clear(); return 0; }, 0); break;
    case remote::kTriggerCount: res.value = control([&](Chassis& c) { return c.trigger_count(a.i1, a.i2); }, -1L); break;
    case remote::kTrafficRecord: control([&](Chassis& c) { c.traffic_record(a.i1 != 0); return 0; }, 0); break;
    case remote::kCalls: res.value = static_cast<int64_t>(control([&](Chassis& c) { return c.calls(a.i1); }, 0UL)); break;
    case remote::kCallsClear: control([&](Chassis& c) { c.calls_clear(); return 0; }, 0); break;
    case remote::kOpenHandles: res.value = control([&](Chassis& c) { return c.open_handles(a.i1); }, -1); break;
    case remote::kNow: res.real = control([&](Chassis& c) { return c.now(); }, 0.0); break;
    default: res.status = VI_ERROR_NSUP_OPER; break;
    }
    return res;
}

}  // namespace kxsim::server
