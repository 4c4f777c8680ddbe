#include "rpc_wire.h"

#include <algorithm>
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

void ByteBuffer::reserve(std::size_t capacity, std::size_t keep) {
    if (capacity <= capacity_) return;
    auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    if (keep > 0) std::memcpy(grown.get(), data_.get(), keep);
    data_ = std::move(grown);
    capacity_ = capacity;
}

// Once a record was handed out, what was received after it moves to the
// front (at most a record mark and a small call: see space()).
void RecordReader::start_next() {
    if (!complete_) return;
    if (raw_ > 0) std::memmove(buffer_.data(), buffer_.data() + body_, raw_);
    body_ = 0;
    fragments_ = 0;
    complete_ = false;
}

std::span<std::uint8_t> RecordReader::space() {
    start_next();
    // In a fragment: the rest of its body and the next record mark, so that
    // each fragment of a long record takes one receive and no bytes follow
    // the mark to be moved. Before a mark: the mark and a small call.
    const std::size_t want =
        in_fragment_ ? fragment_left_ + 4 : (raw_ < kHeaderRead ? kHeaderRead - raw_ : 1);
    const std::size_t held = body_ + raw_;
    if (held + want > buffer_.capacity()) {
        // A length is not believed ahead of its bytes: the buffer grows to
        // at most twice what has arrived (or 64 KiB), so that a mark that
        // lies costs little memory.
        const std::size_t most = std::max({2 * held, std::size_t(64) * 1024, buffer_.capacity()});
        buffer_.reserve(std::min(held + want, most), held);
    }
    return {buffer_.data() + held, std::min(want, buffer_.capacity() - held)};
}

RecordReader::Result RecordReader::received(std::size_t n) {
    if (broken_) return Result::broken;
    start_next();
    raw_ += n;
    for (;;) {
        if (!in_fragment_) {
            if (raw_ < 4) return Result::need_more;
            std::uint8_t* mark = buffer_.data() + body_;
            const std::uint32_t word = get_be32(mark);
            fragment_last_ = (word & kLastFragment) != 0;
            fragment_left_ = word & ~kLastFragment;
            if (++fragments_ > max_fragments_ || fragment_left_ > max_record_ - body_) {
                broken_ = true;
                return Result::broken;
            }
            // The mark is dropped: what came after it moves down over it.
            raw_ -= 4;
            if (raw_ > 0) std::memmove(mark, mark + 4, raw_);
            in_fragment_ = true;
        }
        // The fragment's bytes are already where they belong.
        const std::size_t take = std::min(fragment_left_, raw_);
        body_ += take;
        raw_ -= take;
        fragment_left_ -= take;
        if (fragment_left_ > 0) return Result::need_more;
        in_fragment_ = false;
        if (fragment_last_) {
            complete_ = true;
            return Result::record;
        }
    }
}

std::uint32_t last_fragment_mark(std::size_t size) { return kLastFragment | static_cast<std::uint32_t>(size); }

HeaderStatus decode_call(std::span<const std::uint8_t> record, Call* call) {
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

bool decode_args(bool abort, std::uint32_t proc, std::span<const std::uint8_t> record, std::size_t offset,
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
