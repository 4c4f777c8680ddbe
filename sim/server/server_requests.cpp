// The handlers of the chassis server's procedures for the VISA operations:
// sessions, search, messages, locks, registers, events, attributes and
// formatted I/O. Each acts for the connection's process, on its own objects
// only, and runs its call as the in-process entry points do.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

namespace {

ViStatus simple(Calls& calls, const kx_simple_args& a) {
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

}  // namespace

void handle_simple(Request& rq, const kx_simple_args& a, kx_status_res& res) { res.status = simple(rq.calls, a); }

// Reads and peeks. For viPeek the status says whether the value was read
// (an injected failure leaves the caller's value alone).
void handle_value(Request& rq, const kx_simple_args& a, kx_value_res& res) {
    Calls& calls = rq.calls;
    if (!valid_op(a.op)) {
        res.status = VI_ERROR_INV_PARAMETER;
        return;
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
        return;
    }
    res.status = run(a.op, body);
}

// A zeroed value buffer filled twice with different patterns tells how many
// bytes the attribute has: those the chassis wrote are the same both times.
void handle_get_attr(Request& rq, const kx_simple_args& a, kx_attr_res& res) {
    Calls& calls = rq.calls;
    std::vector<char>& storage = rq.value;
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
}

// ---- Sessions, search, messages, locks, registers, events -------------------------

// no_place: the client gave no place for the handle.
void handle_open_default_rm(Request& rq, const bool_t& no_place, kx_handle_res& res) {
    ViSession rm = VI_NULL;
    res.status = run(KXSIM_OP_viOpenDefaultRM, [&](Chassis& c, auto&) {
        res.done = true;
        ViStatus st = c.open_default_rm(no_place ? nullptr : &rm);
        if (st >= VI_SUCCESS) {
            rq.calls.add_rm(rm);
            // Lock holders are named by the client's program, not the server's.
            if (const Process* p = rq.conn.process.get())
                c.set_owner(rm, p->name + " (pid " + std::to_string(p->pid) + ")");
        }
        return st;
    });
    res.handle = rm;
}

void handle_open(Request& rq, const kx_open_args& a, kx_handle_res& res) {
    Calls& calls = rq.calls;
    ViSession vi = VI_NULL;
    res.status = run(KXSIM_OP_viOpen, [&](Chassis& c, auto& lock) -> ViStatus {
        KX_CHECK(c, a.rm);
        res.done = true;
        return c.open(lock, a.rm, a.null_name ? nullptr : a.name, a.mode, a.timeout, a.null_vi ? nullptr : &vi);
    });
    res.handle = vi;
}

// wants: 1 the list, 2 the count, 4 the description.
void handle_find(Request& rq, const kx_find_args& a, kx_find_res& res) {
    Calls& calls = rq.calls;
    ViChar* desc = rq.text[0];
    ViFindList list = VI_NULL;
    ViUInt32 count = 0;
    res.status = run(KXSIM_OP_viFindRsrc, [&](Chassis& c, auto&) -> ViStatus {
        KX_CHECK(c, a.rm);
        res.done = true;
        return c.find_rsrc(a.rm, a.null_expr ? nullptr : a.expr, (a.wants & 1) ? &list : nullptr,
                           (a.wants & 2) ? &count : nullptr, (a.wants & 4) ? desc : nullptr);
    });
    res.list = list;
    res.count = count;
    res.desc = desc;
}

// a: the client wants the description.
void handle_find_next(Request& rq, const kx_simple_args& a, kx_find_res& res) {
    Calls& calls = rq.calls;
    ViChar* desc = rq.text[0];
    res.status = run(KXSIM_OP_viFindNext, [&](Chassis& c, auto&) -> ViStatus {
        KX_CHECK(c, a.vi);
        res.done = true;
        return c.find_next(a.vi, a.a ? desc : nullptr);
    });
    res.desc = desc;
}

// wants: 1 the type, 2 the number, 4 the class, 8 the expanded name, 16 the alias.
void handle_parse(Request& rq, const kx_parse_args& a, kx_parse_res& res) {
    Calls& calls = rq.calls;
    ViChar* cls = rq.text[0];
    ViChar* expanded = rq.text[1];
    ViChar* alias = rq.text[2];
    ViUInt16 type = 0, num = 0;
    const int op = a.op == KXSIM_OP_viParseRsrc ? KXSIM_OP_viParseRsrc : KXSIM_OP_viParseRsrcEx;
    res.status = run(op, [&](Chassis& c, auto&) -> ViStatus {
        KX_CHECK(c, a.rm);
        res.done = true;
        return c.parse_rsrc(a.rm, a.null_name ? nullptr : a.name, (a.wants & 1) ? &type : nullptr,
                            (a.wants & 2) ? &num : nullptr, (a.wants & 4) ? cls : nullptr,
                            (a.wants & 8) ? expanded : nullptr, (a.wants & 16) ? alias : nullptr);
    });
    res.intf_type = type;
    res.intf_num = num;
    res.rsrc_class = cls;
    res.expanded = expanded;
    res.alias = alias;
}

void handle_write(Request& rq, const kx_write_args& a, kx_count_res& res) {
    Calls& calls = rq.calls;
    ViUInt32 written = 0;
    const bool buffered = a.op == KXSIM_OP_viBufWrite;
    res.status = run(buffered ? int{KXSIM_OP_viBufWrite} : int{KXSIM_OP_viWrite}, [&](Chassis& c, auto&) -> ViStatus {
        KX_CHECK(c, a.vi);
        res.done = true;
        ViConstBuf buf = a.null_buf ? nullptr : reinterpret_cast<ViConstBuf>(a.data.kx_data_val);
        const ViUInt32 count = a.null_buf ? a.count : a.data.kx_data_len;
        if (buffered) return c.buf_write(a.vi, buf, count, &written);
        if (!a.more) return c.write(a.vi, buf, count, &written);
        // A part of a longer message: without END.
        ViBoolean end = VI_TRUE;
        c.get_attribute(a.vi, VI_ATTR_SEND_END_EN, &end);
        c.set_attribute(a.vi, VI_ATTR_SEND_END_EN, VI_FALSE);
        ViStatus st = c.write(a.vi, buf, count, &written);
        c.set_attribute(a.vi, VI_ATTR_SEND_END_EN, end);
        return st;
    });
    res.count = written;
}

void handle_read(Request& rq, const kx_read_args& a, kx_read_res& res) {
    Calls& calls = rq.calls;
    std::string& storage = rq.bytes;
    const ViUInt32 count = std::min<ViUInt32>(a.count, KXSIM_MAX_DATA);
    storage.assign(count, '\0');
    ViUInt32 got = 0;
    const bool buffered = a.op == KXSIM_OP_viBufRead;
    res.status = run(buffered ? int{KXSIM_OP_viBufRead} : int{KXSIM_OP_viRead}, [&](Chassis& c, auto& lock) -> ViStatus {
        KX_CHECK(c, a.vi);
        res.done = true;
        ViPBuf buf = a.null_buf ? nullptr : reinterpret_cast<ViPBuf>(storage.data());
        return buffered ? c.buf_read(lock, a.vi, buf, count, &got) : c.read(lock, a.vi, buf, count, &got);
    });
    storage.resize(std::min<size_t>(got, count));
    res.data.kx_data_len = static_cast<u_int>(storage.size());
    res.data.kx_data_val = storage.data();
}

void handle_lock(Request& rq, const kx_lock_args& a, kx_lock_res& res) {
    Calls& calls = rq.calls;
    ViChar* key = rq.text[0];
    res.status = run(KXSIM_OP_viLock, [&](Chassis& c, auto& lock) -> ViStatus {
        KX_CHECK(c, a.vi);
        return c.lock(lock, a.vi, a.type, a.timeout, a.null_key ? nullptr : a.key, key);
    });
    res.key = key;
}

// The client splits a move into parts that fit a message.
void handle_move(Request& rq, const kx_move_args& a, kx_read_res& res) {
    Calls& calls = rq.calls;
    std::string& storage = rq.bytes;
    const unsigned w = width_of(a.op);
    const bool in = (a.op >= KXSIM_OP_viMoveIn8 && a.op <= KXSIM_OP_viMoveIn64) ||
                    (a.op >= KXSIM_OP_viMoveIn8Ex && a.op <= KXSIM_OP_viMoveIn64Ex);
    if (w == 0) {
        res.status = VI_ERROR_INV_PARAMETER;
        return;
    }
    const uint64_t bytes = a.length * w;
    if (a.length > KXSIM_MAX_DATA || bytes > KXSIM_MAX_DATA || (!in && !a.null_buf && a.data.kx_data_len != bytes)) {
        res.status = VI_ERROR_INV_LENGTH;
        return;
    }
    storage.assign(in ? bytes : 0, '\0');
    res.status = run(a.op, [&](Chassis& c, auto&) -> ViStatus {
        KX_CHECK(c, a.vi);
        res.done = true;
        if (in)
            return c.move_in(a.vi, static_cast<ViUInt16>(a.space), a.offset, w, a.length,
                             a.null_buf ? nullptr : storage.data());
        return c.move_out(a.vi, static_cast<ViUInt16>(a.space), a.offset, w, a.length,
                          a.null_buf ? nullptr : a.data.kx_data_val);
    });
    res.data.kx_data_len = static_cast<u_int>(storage.size());
    res.data.kx_data_val = storage.data();
}

// wants: 1 the type, 2 the event.
void handle_wait(Request& rq, const kx_wait_args& a, kx_wait_res& res) {
    Calls& calls = rq.calls;
    ViEventType type = 0;
    ViEvent event = VI_NULL;
    res.status = run(KXSIM_OP_viWaitOnEvent, [&](Chassis& c, auto& lock) -> ViStatus {
        KX_CHECK(c, a.vi);
        res.done = true;
        return c.wait_on_event(lock, a.vi, a.type, a.timeout, (a.wants & 1) ? &type : nullptr,
                               (a.wants & 2) ? &event : nullptr);
    });
    res.type = type;
    res.event = event;
}

// ---- Formatted I/O --------------------------------------------------------------

// op -1: the continuation of an output longer than one call.
void handle_print(Request& rq, const kx_print_args& a, kx_status_res& res) {
    Calls& calls = rq.calls;
    if (a.op != -1 && !valid_op(a.op)) {
        res.status = VI_ERROR_INV_PARAMETER;
        return;
    }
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
    res.status = a.op == -1 ? shared_call(body) : run(a.op, body);
}

// Formatted input: the chassis hands out the read buffer's unread bytes.
// Its own scan loop (formatted_io.cpp) does the same in-process.
void handle_scan(Request& rq, const kx_scan_args& a, kx_scan_res& res) {
    Calls& calls = rq.calls;
    std::string& storage = rq.bytes;
    auto body = [&](Chassis& c, std::unique_lock<std::mutex>& lock) -> ViStatus {
        KX_CHECK(c, a.vi);
        bool end = false;
        ViStatus st = c.scan_step(lock, a.vi, a.first, a.used, a.finish, storage, end);
        res.end = end;
        return st;
    };
    if (a.op >= 0 && !valid_op(a.op)) {
        res.status = VI_ERROR_INV_PARAMETER;
        return;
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
}

}  // namespace kxsim::server
