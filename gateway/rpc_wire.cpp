#include "rpc_wire.h"

#include <cstring>

namespace gw {
namespace {

constexpr std::uint32_t kLastFragment = 0x80000000u;
constexpr std::uint32_t kRpcVersion = 2;
constexpr std::uint32_t kMaxAuthBytes = 400;

std::uint32_t get_be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void set_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v >> 24));
    out.push_back(std::uint8_t(v >> 16));
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

// Reads an opaque_auth (flavor, body of at most 400 bytes) and drops it: the
// gateway accepts every flavor and relies on --allow, not on credentials.
bool skip_auth(XDR* xdrs) {
    u_int flavor = 0, length = 0;
    if (!xdr_u_int(xdrs, &flavor) || !xdr_u_int(xdrs, &length)) return false;
    if (length > kMaxAuthBytes) return false;
    char body[kMaxAuthBytes];
    return length == 0 || xdr_opaque(xdrs, body, length);
}

// Encodes with XDR into a buffer of exactly the size xdr_sizeof gives.
template <typename Fill>
std::vector<std::uint8_t> encode_with(std::size_t size, Fill fill) {
    std::vector<std::uint8_t> out(size);
    XDR xdrs;
    xdrmem_create(&xdrs, reinterpret_cast<char*>(out.data()), static_cast<u_int>(out.size()), XDR_ENCODE);
    const bool ok = fill(&xdrs);
    const std::size_t used = xdr_getpos(&xdrs);
    xdr_destroy(&xdrs);
    if (!ok) return {};
    out.resize(used);
    return out;
}

}  // namespace

RecordReader::Result RecordReader::feed(const std::uint8_t* data, std::size_t size, std::size_t* used) {
    std::size_t pos = 0;
    if (complete_) {  // the previous record was handed out
        record_.clear();
        fragments_ = 0;
        complete_ = false;
    }
    while (pos < size) {
        if (!in_fragment_) {
            while (header_have_ < 4 && pos < size) header_[header_have_++] = data[pos++];
            if (header_have_ < 4) break;
            header_have_ = 0;
            const std::uint32_t word = get_be32(header_);
            fragment_last_ = (word & kLastFragment) != 0;
            fragment_left_ = word & ~kLastFragment;
            if (++fragments_ > max_fragments_ || fragment_left_ > max_record_ - record_.size()) {
                *used = pos;
                return Result::broken;
            }
            in_fragment_ = true;
        }
        const std::size_t take = std::min(fragment_left_, size - pos);
        record_.insert(record_.end(), data + pos, data + pos + take);
        pos += take;
        fragment_left_ -= take;
        if (fragment_left_ == 0) {
            in_fragment_ = false;
            if (fragment_last_) {
                complete_ = true;
                *used = pos;
                return Result::record;
            }
        }
    }
    *used = pos;
    return Result::need_more;
}

std::uint32_t last_fragment_mark(std::size_t size) { return kLastFragment | static_cast<std::uint32_t>(size); }

void frame_record(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& body) {
    out.clear();
    out.reserve(body.size() + 4);
    put_be32(out, last_fragment_mark(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

HeaderStatus decode_call(const std::vector<std::uint8_t>& record, Call* call) {
    XDR xdrs;
    xdrmem_create(&xdrs, reinterpret_cast<char*>(const_cast<std::uint8_t*>(record.data())),
                  static_cast<u_int>(record.size()), XDR_DECODE);
    u_int xid = 0, type = 0, rpcvers = 0;
    HeaderStatus status = HeaderStatus::not_a_call;
    if (xdr_u_int(&xdrs, &xid) && xdr_u_int(&xdrs, &type) && type == CALL && xdr_u_int(&xdrs, &rpcvers)) {
        call->xid = xid;
        if (rpcvers != kRpcVersion) {
            status = HeaderStatus::rpc_mismatch;
        } else {
            u_int prog = 0, vers = 0, proc = 0;
            if (xdr_u_int(&xdrs, &prog) && xdr_u_int(&xdrs, &vers) && xdr_u_int(&xdrs, &proc) && skip_auth(&xdrs) &&
                skip_auth(&xdrs)) {
                call->prog = prog;
                call->vers = vers;
                call->proc = proc;
                call->args_offset = xdr_getpos(&xdrs);
                status = HeaderStatus::ok;
            }
        }
    }
    xdr_destroy(&xdrs);
    return status;
}

bool known_core_proc(std::uint32_t proc) {
    switch (proc) {
    case kProcNull:
    case create_link:
    case device_write:
    case device_read:
    case device_readstb:
    case device_trigger:
    case device_clear:
    case device_remote:
    case device_local:
    case device_lock:
    case device_unlock:
    case device_enable_srq:
    case device_docmd:
    case destroy_link:
    case create_intr_chan:
    case destroy_intr_chan:
        return true;
    default:
        return false;
    }
}

bool known_abort_proc(std::uint32_t proc) { return proc == kProcNull || proc == device_abort; }

bool decode_args(bool abort, std::uint32_t proc, const std::vector<std::uint8_t>& record, std::size_t offset,
                 Args* args) {
    std::memset(&args->u, 0, sizeof args->u);
    if (offset > record.size()) return false;
    if (abort) {
        if (proc == kProcNull) return true;
        if (proc != device_abort) return false;
    } else if (!known_core_proc(proc)) {
        return false;
    }
    // Room for every variable-length field: none can be longer than the
    // record, and a string gets its terminating zero. A device_write's data
    // (up to a megabyte) needs none: it stays in the record, which outlives
    // the call, rather than being zeroed and copied here.
    if (abort || proc != device_write) args->arena.assign(record.size() - offset + 1, 0);
    char* arena = args->arena.data();
    XDR xdrs;
    xdrmem_create(&xdrs, reinterpret_cast<char*>(const_cast<std::uint8_t*>(record.data())) + offset,
                  static_cast<u_int>(record.size() - offset), XDR_DECODE);
    bool ok = false;
    auto& u = args->u;
    if (abort) {
        ok = xdr_Device_Link(&xdrs, &u.lid);
    } else {
        switch (proc) {
        case kProcNull:
        case destroy_intr_chan:
            ok = true;
            break;
        case create_link: {
            // xdr_string stores the terminating zero at the length the
            // record claims before it checks that the bytes are there, so
            // the length is checked here first: it follows three words.
            const std::size_t at = offset + 12;
            ok = at + 4 <= record.size() && get_be32(record.data() + at) <= record.size() - at - 4;
            if (ok) {
                u.link_parms.device = arena;
                ok = xdr_Create_LinkParms(&xdrs, &u.link_parms);
            }
            break;
        }
        case device_write: {
            // The fields of Device_WriteParms as its XDR routine reads them;
            // the opaque's bytes and their padding must all be there, as
            // xdr_bytes requires.
            auto& w = u.write_parms;
            u_int length = 0;
            ok = xdr_Device_Link(&xdrs, &w.lid) && xdr_u_long(&xdrs, &w.io_timeout) &&
                 xdr_u_long(&xdrs, &w.lock_timeout) && xdr_Device_Flags(&xdrs, &w.flags) && xdr_u_int(&xdrs, &length);
            if (ok) {
                const std::size_t at = offset + xdr_getpos(&xdrs);
                const std::size_t padded = std::size_t(length) + (4 - length % 4) % 4;
                ok = at <= record.size() && padded <= record.size() - at;
                if (ok) {
                    w.data.data_len = length;
                    w.data.data_val = reinterpret_cast<char*>(const_cast<std::uint8_t*>(record.data())) + at;
                }
            }
            break;
        }
        case device_read:
            ok = xdr_Device_ReadParms(&xdrs, &u.read_parms);
            break;
        case device_readstb:
        case device_trigger:
        case device_clear:
        case device_remote:
        case device_local:
            ok = xdr_Device_GenericParms(&xdrs, &u.generic_parms);
            break;
        case device_lock:
            ok = xdr_Device_LockParms(&xdrs, &u.lock_parms);
            break;
        case device_unlock:
        case destroy_link:
            ok = xdr_Device_Link(&xdrs, &u.lid);
            break;
        case device_enable_srq:
            u.srq_parms.handle.handle_val = arena;
            ok = xdr_Device_EnableSrqParms(&xdrs, &u.srq_parms);
            break;
        case device_docmd:
            u.docmd_parms.data_in.data_in_val = arena;
            ok = xdr_Device_DocmdParms(&xdrs, &u.docmd_parms);
            break;
        case create_intr_chan:
            ok = xdr_Device_RemoteFunc(&xdrs, &u.remote_parms);
            break;
        default:
            ok = false;
        }
    }
    xdr_destroy(&xdrs);
    return ok;
}

std::vector<std::uint8_t> encode_reply(std::uint32_t xid, Accept accept, xdrproc_t encode, const void* result) {
    const std::size_t body = (accept == Accept::success && encode != nullptr)
                                 ? xdr_sizeof(encode, const_cast<void*>(result))
                                 : 0;
    return encode_with(64 + body, [&](XDR* xdrs) {
        u_int words[] = {xid, REPLY, MSG_ACCEPTED, AUTH_NONE, 0};
        for (u_int& w : words) {
            if (!xdr_u_int(xdrs, &w)) return false;
        }
        u_int stat = SUCCESS;
        switch (accept) {
        case Accept::success: stat = SUCCESS; break;
        case Accept::prog_unavail: stat = PROG_UNAVAIL; break;
        case Accept::prog_mismatch: stat = PROG_MISMATCH; break;
        case Accept::proc_unavail: stat = PROC_UNAVAIL; break;
        case Accept::garbage_args: stat = GARBAGE_ARGS; break;
        case Accept::system_err: stat = SYSTEM_ERR; break;
        }
        if (!xdr_u_int(xdrs, &stat)) return false;
        if (accept == Accept::prog_mismatch) {
            u_int low = 1, high = 1;  // every program here has version 1 only
            return xdr_u_int(xdrs, &low) && xdr_u_int(xdrs, &high);
        }
        if (accept == Accept::success && encode != nullptr) return encode(xdrs, const_cast<void*>(result)) != 0;
        return true;
    });
}

std::vector<std::uint8_t> encode_read_reply(std::uint32_t xid, const Device_ReadResp& r, ReplyTail* tail) {
    // Encoded with no data, an opaque is its length word alone (0), last in
    // the reply; the real length goes there and the bytes follow as the tail.
    Device_ReadResp head = r;
    head.data.data_len = 0;
    head.data.data_val = nullptr;
    auto out = encode_reply(xid, Accept::success, reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), &head);
    if (out.size() < 4) return {};
    set_be32(out.data() + out.size() - 4, r.data.data_len);
    tail->data = reinterpret_cast<const std::uint8_t*>(r.data.data_val);
    tail->size = r.data.data_len;
    return out;
}

std::vector<std::uint8_t> encode_rpc_mismatch(std::uint32_t xid) {
    return encode_with(32, [&](XDR* xdrs) {
        u_int words[] = {xid, REPLY, MSG_DENIED, RPC_MISMATCH, kRpcVersion, kRpcVersion};
        for (u_int& w : words) {
            if (!xdr_u_int(xdrs, &w)) return false;
        }
        return true;
    });
}

std::vector<std::uint8_t> encode_call(std::uint32_t xid, std::uint32_t prog, std::uint32_t vers, std::uint32_t proc,
                                      xdrproc_t encode, const void* args) {
    const std::size_t body = xdr_sizeof(encode, const_cast<void*>(args));
    return encode_with(64 + body, [&](XDR* xdrs) {
        u_int words[] = {xid, CALL, kRpcVersion, prog, vers, proc, AUTH_NONE, 0, AUTH_NONE, 0};
        for (u_int& w : words) {
            if (!xdr_u_int(xdrs, &w)) return false;
        }
        return encode(xdrs, const_cast<void*>(args)) != 0;
    });
}

}  // namespace gw
