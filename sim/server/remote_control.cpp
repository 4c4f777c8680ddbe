// Client mode: the kxsim_ control functions, one KX_CONTROL call each, and
// the note that virtual time stays in-process.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "remote_internal.h"

namespace kxsim::remote {

ViStatus no_virtual_time(const char* function) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        std::fprintf(stderr, "kxsim: %s: virtual time is not available with KXSIM_SERVER (the served chassis runs "
                             "in real time)\n", function);
    return VI_ERROR_NSUP_OPER;
}

// ---- Control functions ------------------------------------------------------------------------

ControlResult control(ControlFn fn, int i1, int i2, int i3, int i4, double d1, double d2, double d3,
                      unsigned long long u1, const char* text, size_t text_length, const char* bytes,
                      size_t bytes_length, char* out, size_t out_capacity) {
    ControlResult r;
    if (text_length > KXSIM_MAX_DATA || bytes_length > KXSIM_MAX_DATA) {
        r.status = VI_ERROR_ALLOC;
        r.value = -1;
        return r;
    }
    kx_control_args args{};
    args.fn = fn;
    args.i1 = i1;
    args.i2 = i2;
    args.i3 = i3;
    args.i4 = i4;
    args.d1 = d1;
    args.d2 = d2;
    args.d3 = d3;
    args.u1 = u1;
    args.null_text = text == nullptr;
    args.text.kx_data_len = static_cast<u_int>(text ? text_length : 0);
    args.text.kx_data_val = const_cast<char*>(text);
    args.bytes.kx_data_len = static_cast<u_int>(bytes ? bytes_length : 0);
    args.bytes.kx_data_val = const_cast<char*>(bytes);
    KX_RESULT(kx_control_res, res);
    if (!call(kx_control_1, &args, res)) {
        r.status = VI_ERROR_CONN_LOST;
        r.value = -1;
        return r;
    }
    r.status = res.v.status;
    r.value = res.v.value;
    r.real = res.v.real;
    if (out && out_capacity > 0) {
        const size_t n = std::min<size_t>(res.v.data.kx_data_len, out_capacity);
        std::memcpy(out, res.v.data.kx_data_val, n);
    }
    return r;
}

}  // namespace kxsim::remote
