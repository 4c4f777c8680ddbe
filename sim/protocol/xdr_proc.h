// XDR routines differ in their second parameter; libtirpc takes every one as
// an xdrproc_t.
#pragma once

#include <rpc/rpc.h>

template <class F>
inline xdrproc_t xdr_proc(F* routine) {
    return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(routine));
}
