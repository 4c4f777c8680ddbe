// Client mode: the VISA operations on sessions, attributes, the resource
// search, messages, locks and registers, each one call (or one call per
// part) to the server.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>

#include "remote_internal.h"

namespace kxsim::remote {

namespace {

std::string copy_text(const char* s, size_t max) { return s ? std::string(s, strnlen(s, max)) : std::string(); }

// A register value into the caller's variable of the access's width.
void store(void* value, unsigned width, uint64_t v) {
    switch (width) {
    case 1: *static_cast<uint8_t*>(value) = static_cast<uint8_t>(v); break;
    case 2: *static_cast<uint16_t*>(value) = static_cast<uint16_t>(v); break;
    case 4: *static_cast<uint32_t*>(value) = static_cast<uint32_t>(v); break;
    default: *static_cast<uint64_t*>(value) = v; break;
    }
}

void put_text(ViChar* out, const char* text, size_t capacity) {
    if (!out) return;
    std::snprintf(out, capacity, "%s", text ? text : "");
}

}  // namespace

// ---- Sessions, attributes, search ----------------------------------------------------

ViStatus open_default_rm(ViPSession vi) {
    bool_t null_vi = vi == nullptr;
    KX_RESULT(kx_handle_res, res);
    if (!call(kx_open_default_rm_3, &null_vi, res)) return VI_ERROR_CONN_LOST;
    if (vi && res.v.done) *vi = res.v.handle;
    return res.v.status;
}

// Names and expressions longer than the protocol carries are cut to a text
// the chassis refuses as it refuses the whole.
std::string bounded(const char* s) {
    if (!s) return {};
    const size_t n = strnlen(s, KXSIM_MAX_TEXT);
    if (n < KXSIM_MAX_TEXT) return std::string(s, n);
    return std::string(KXSIM_MAX_TEXT - 1, '\x01');
}

ViStatus open(ViSession rm, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi) {
    std::string text = bounded(name);
    kx_open_args args{rm, text.data(), name == nullptr, vi == nullptr, mode, timeout};
    KX_RESULT(kx_handle_res, res);
    if (!call(kx_open_3, &args, res)) return VI_ERROR_CONN_LOST;
    if (vi && res.v.done) *vi = res.v.handle;
    return res.v.status;
}

ViStatus close(ViObject vi) {
    if (local_event(vi)) {
        std::lock_guard<std::mutex> guard(handlers().mutex);
        handlers().events.erase(vi);
        return VI_SUCCESS;
    }
    ViStatus st = simple(KXSIM_OP_viClose, vi);
    if (st == VI_SUCCESS) {
        // A closed session's handlers go with it.
        std::lock_guard<std::mutex> guard(handlers().mutex);
        for (auto it = handlers().installed.begin(); it != handlers().installed.end();)
            it = it->first.first == vi ? handlers().installed.erase(it) : std::next(it);
    }
    return st;
}

ViStatus set_attribute(ViObject vi, ViAttr attr, ViAttrState value) {
    if (local_event(vi)) return VI_ERROR_ATTR_READONLY;
    return simple(KXSIM_OP_viSetAttribute, vi, attr, value);
}

ViStatus get_attribute(ViObject vi, ViAttr attr, void* value) {
    LocalEvent ev{};
    if (local_event(vi, &ev)) {
        if (!value) return VI_ERROR_INV_PARAMETER;
        if (attr == VI_ATTR_EVENT_TYPE) {
            std::memcpy(value, &ev.type, sizeof ev.type);
            return VI_SUCCESS;
        }
        if (attr == VI_ATTR_SIGP_STATUS_ID && ev.type == VI_EVENT_VXI_SIGP) {
            std::memcpy(value, &ev.status_id, sizeof ev.status_id);
            return VI_SUCCESS;
        }
        return VI_ERROR_NSUP_ATTR;
    }
    kx_simple_args args{KXSIM_OP_viGetAttribute, vi, value != nullptr, attr, 0};
    KX_RESULT(kx_attr_res, res);
    if (!call(kx_get_attr_3, &args, res)) return VI_ERROR_CONN_LOST;
    if (value && res.v.status >= VI_SUCCESS) std::memcpy(value, res.v.value.value_val, res.v.value.value_len);
    return res.v.status;
}

ViStatus find_rsrc(ViSession rm, ViConstString expr, ViPFindList list, ViPUInt32 count, ViChar desc[]) {
    std::string text = bounded(expr);
    kx_find_args args{rm, text.data(), expr == nullptr, (list ? 1u : 0u) | (count ? 2u : 0u) | (desc ? 4u : 0u)};
    KX_RESULT(kx_find_res, res);
    if (!call(kx_find_3, &args, res)) return VI_ERROR_CONN_LOST;
    if (!res.v.done) return res.v.status;
    if (list) *list = res.v.list;
    if (count) *count = res.v.count;
    if (desc) put_text(desc, res.v.desc, VI_FIND_BUFLEN);
    return res.v.status;
}

ViStatus find_next(ViFindList list, ViChar desc[]) {
    kx_simple_args args{KXSIM_OP_viFindNext, list, desc != nullptr, 0, 0};
    KX_RESULT(kx_find_res, res);
    if (!call(kx_find_next_3, &args, res)) return VI_ERROR_CONN_LOST;
    if (!res.v.done) return res.v.status;
    if (desc) put_text(desc, res.v.desc, VI_FIND_BUFLEN);
    return res.v.status;
}

ViStatus parse_rsrc(int op, ViSession rm, ViConstRsrc name, ViUInt16* type, ViUInt16* num, ViChar cls[],
                    ViChar expanded[], ViChar alias[]) {
    std::string text = bounded(name);
    kx_parse_args args{op, rm, text.data(), name == nullptr,
                       (type ? 1u : 0u) | (num ? 2u : 0u) | (cls ? 4u : 0u) | (expanded ? 8u : 0u) | (alias ? 16u : 0u)};
    KX_RESULT(kx_parse_res, res);
    if (!call(kx_parse_3, &args, res)) return VI_ERROR_CONN_LOST;
    if (res.v.done && res.v.status >= VI_SUCCESS) {
        if (type) *type = static_cast<ViUInt16>(res.v.intf_type);
        if (num) *num = static_cast<ViUInt16>(res.v.intf_num);
        put_text(cls, res.v.rsrc_class, VI_FIND_BUFLEN);
        put_text(expanded, res.v.expanded, VI_FIND_BUFLEN);
        put_text(alias, res.v.alias, VI_FIND_BUFLEN);
    }
    return res.v.status;
}

// ---- Messages -------------------------------------------------------------------------

// A message longer than one call carries goes in parts, END only on the last.
ViStatus write(int op, ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 written) {
    ViUInt32 total = 0;
    ViStatus st = VI_SUCCESS;
    ViUInt32 pos = 0;
    do {
        const ViUInt32 n = std::min<ViUInt32>(count - pos, KXSIM_MAX_DATA);
        kx_write_args args{};
        args.op = op;
        args.vi = vi;
        args.null_buf = buf == nullptr;
        args.count = count;
        if (buf) {
            args.data.kx_data_len = n;
            args.data.kx_data_val = const_cast<char*>(reinterpret_cast<const char*>(buf) + pos);
        }
        args.more = op == KXSIM_OP_viWrite && pos + n < count;
        KX_RESULT(kx_count_res, res);
        if (!call(kx_write_3, &args, res)) return VI_ERROR_CONN_LOST;
        if (!res.v.done) return res.v.status;
        st = res.v.status;
        total += res.v.count;
        if (st != VI_SUCCESS || res.v.count < n || !buf) break;
        pos += n;
    } while (pos < count);
    if (written) *written = total;
    return st;
}

// A read longer than one call carries goes on while each part fills.
ViStatus read(int op, ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 received) {
    ViUInt32 total = 0;
    ViStatus st = VI_SUCCESS;
    do {
        const ViUInt32 n = std::min<ViUInt32>(count - total, KXSIM_MAX_DATA);
        kx_read_args args{op, vi, n, buf == nullptr};
        KX_RESULT(kx_read_res, res);
        if (!call(kx_read_3, &args, res)) return VI_ERROR_CONN_LOST;
        if (!res.v.done) return res.v.status;
        st = res.v.status;
        if (buf && res.v.data.kx_data_len) std::memcpy(buf + total, res.v.data.kx_data_val, res.v.data.kx_data_len);
        total += res.v.data.kx_data_len;
        if (!(st == VI_SUCCESS_MAX_CNT && res.v.data.kx_data_len == n && total < count)) break;
    } while (true);
    if (received) *received = total;
    return st;
}

ViStatus simple(int op, ViObject vi, unsigned long long a, unsigned long long b, unsigned long long c) {
    kx_simple_args args{op, vi, a, b, c};
    KX_RESULT(kx_status_res, res);
    if (!call(kx_simple_3, &args, res)) return VI_ERROR_CONN_LOST;
    return res.v.status;
}

ViStatus read_stb(ViSession vi, ViPUInt16 status) {
    kx_simple_args args{KXSIM_OP_viReadSTB, vi, status != nullptr, 0, 0};
    KX_RESULT(kx_value_res, res);
    if (!call(kx_value_3, &args, res)) return VI_ERROR_CONN_LOST;
    if (status && res.v.done && res.v.status >= VI_SUCCESS) *status = static_cast<ViUInt16>(res.v.value);
    return res.v.status;
}

ViStatus lock(ViSession vi, ViAccessMode type, ViUInt32 timeout, ViConstKeyId key, ViChar access_key[]) {
    std::string text = copy_text(key, KXSIM_MAX_TEXT - 1);
    kx_lock_args args{vi, type, timeout, const_cast<char*>(text.c_str()), key == nullptr};
    KX_RESULT(kx_lock_res, res);
    if (!call(kx_lock_3, &args, res)) return VI_ERROR_CONN_LOST;
    if (access_key && res.v.status >= VI_SUCCESS && type == VI_SHARED_LOCK) put_text(access_key, res.v.key, 256);
    return res.v.status;
}

// ---- Registers --------------------------------------------------------------------------

ViStatus in(int op, ViSession vi, ViUInt16 space, ViBusAddress64 offset, unsigned width, void* value) {
    kx_simple_args args{op, vi, space, offset, value != nullptr};
    KX_RESULT(kx_value_res, res);
    if (!call(kx_value_3, &args, res)) return VI_ERROR_CONN_LOST;
    if (value && res.v.done && res.v.status >= VI_SUCCESS) store(value, width, res.v.value);
    return res.v.status;
}

ViStatus move(int op, ViSession vi, ViUInt16 space, ViBusAddress64 offset, unsigned width, ViBusSize length,
              void* buf, bool in) {
    kx_move_args args{};
    args.op = op;
    args.vi = vi;
    args.space = space;
    args.offset = offset;
    args.width = width;
    args.length = length;
    args.null_buf = buf == nullptr;
    const uint64_t bytes = length * width;
    if (!in && buf && length <= KXSIM_MAX_DATA && bytes <= KXSIM_MAX_DATA) {
        args.data.kx_data_len = static_cast<u_int>(bytes);
        args.data.kx_data_val = static_cast<char*>(buf);
    }
    KX_RESULT(kx_read_res, res);
    if (!call(kx_move_3, &args, res)) return VI_ERROR_CONN_LOST;
    if (in && buf && res.v.status >= VI_SUCCESS)
        std::memcpy(buf, res.v.data.kx_data_val, std::min<uint64_t>(res.v.data.kx_data_len, bytes));
    return res.v.status;
}

ViStatus map_address(ViSession vi, ViUInt16 space, ViBusAddress base, ViBusSize size, ViBoolean access,
                     ViPAddr address) {
    const unsigned long long packed = space | (static_cast<unsigned long long>(access) << 16) |
                                      (address ? 1ull << 24 : 0);
    kx_simple_args args{KXSIM_OP_viMapAddress, vi, packed, base, size};
    KX_RESULT(kx_value_res, res);
    if (!call(kx_value_3, &args, res)) return VI_ERROR_CONN_LOST;
    // The address names the window; it is only ever handed back to viPeek
    // and viPoke, which send it to the server.
    if (address && res.v.done && res.v.status >= VI_SUCCESS) *address = reinterpret_cast<ViAddr>(static_cast<uintptr_t>(res.v.value));
    return res.v.status;
}

void peek(int op, ViSession vi, ViAddr address, unsigned width, void* value) {
    kx_simple_args args{op, vi, reinterpret_cast<uintptr_t>(address), 0, 0};
    KX_RESULT(kx_value_res, res);
    if (call(kx_value_3, &args, res) && res.v.status == VI_SUCCESS && value) store(value, width, res.v.value);
}

}  // namespace kxsim::remote
