// ONC RPC over a byte stream, as the gateway speaks it: record marking
// (fragments with a last-fragment bit), the call header, the VXI-11 argument
// types (decoded by the rpcgen routines from vxi11.x) and the replies. Nothing
// here does I/O or touches VISA, so the whole request path can be fed
// arbitrary bytes (the fuzz target does).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include "vxi11.h"
}

namespace gw {

// Splits a byte stream into records. Feed it whatever arrives; it hands out
// whole records and refuses streams that break the limits (a record longer
// than max_record bytes, or more than max_fragments fragments in one record),
// after which the connection is to be dropped.
class RecordReader {
public:
    RecordReader(std::size_t max_record, std::size_t max_fragments)
        : max_record_(max_record), max_fragments_(max_fragments) {}

    enum class Result { need_more, record, broken };
    // Consumes up to `size` bytes from data; *used says how many. On
    // Result::record, record() holds the record until the next call.
    Result feed(const std::uint8_t* data, std::size_t size, std::size_t* used);
    const std::vector<std::uint8_t>& record() const { return record_; }
    // True while part of a record (or of a fragment header) has arrived.
    bool in_record() const { return !complete_ && (header_have_ > 0 || fragments_ > 0 || fragment_left_ > 0); }

private:
    std::size_t max_record_;
    std::size_t max_fragments_;
    std::vector<std::uint8_t> record_;
    std::uint8_t header_[4] = {};
    std::size_t header_have_ = 0;
    std::size_t fragment_left_ = 0;
    bool fragment_last_ = false;
    bool in_fragment_ = false;
    bool complete_ = false;
    std::size_t fragments_ = 0;
};

// Frames one record as a single last fragment.
void frame_record(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& body);
// The record mark of a record of `size` bytes sent as a single last fragment.
std::uint32_t last_fragment_mark(std::size_t size);

// The header of a call, and where its arguments start.
struct Call {
    std::uint32_t xid = 0;
    std::uint32_t prog = 0;
    std::uint32_t vers = 0;
    std::uint32_t proc = 0;
    std::size_t args_offset = 0;
};

enum class HeaderStatus {
    ok,
    not_a_call,    // a reply, or a header that does not decode: no answer is possible, drop
    rpc_mismatch,  // RPC version other than 2: MSG_DENIED / RPC_MISMATCH
};
HeaderStatus decode_call(const std::vector<std::uint8_t>& record, Call* call);

// Arguments of one procedure, decoded from the record. Variable-length
// fields (the device name, written data, SRQ handle, docmd data) point into
// an arena the size of the record, so a length field can never make the
// decoder allocate more than the record holds.
struct Args {
    // (The member names differ from the procedure names: rpcgen defines
    // those as macros.)
    union {
        Create_LinkParms link_parms;
        Device_WriteParms write_parms;
        Device_ReadParms read_parms;
        Device_GenericParms generic_parms;
        Device_LockParms lock_parms;
        Device_EnableSrqParms srq_parms;
        Device_DocmdParms docmd_parms;
        Device_RemoteFunc remote_parms;
        Device_Link lid;
    } u;
    std::vector<char> arena;
};

constexpr std::uint32_t kProcNull = 0;  // every program's ping

// Decodes the arguments of core-channel procedure `proc` (or of device_abort
// when abort is true). False when they do not decode (GARBAGE_ARGS) or the
// procedure is unknown (the caller tells these apart with known_*_proc).
bool decode_args(bool abort, std::uint32_t proc, const std::vector<std::uint8_t>& record, std::size_t offset,
                 Args* args);
bool known_core_proc(std::uint32_t proc);
bool known_abort_proc(std::uint32_t proc);

// Replies. `result` is encoded with `encode` after an accepted SUCCESS header.
enum class Accept { success, prog_unavail, prog_mismatch, proc_unavail, garbage_args, system_err };
std::vector<std::uint8_t> encode_reply(std::uint32_t xid, Accept accept, xdrproc_t encode, const void* result);
std::vector<std::uint8_t> encode_rpc_mismatch(std::uint32_t xid);

// Bytes that end a reply and are sent from where they lie (with their XDR
// padding) instead of being copied into the encoded reply.
struct ReplyTail {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t padding() const { return (4 - size % 4) % 4; }
};
// A successful device_read reply without its data: the encoded head ends
// with the data's length word, and `tail` is the data itself. Head, tail and
// padding together are exactly what encode_reply gives for `r`.
std::vector<std::uint8_t> encode_read_reply(std::uint32_t xid, const Device_ReadResp& r, ReplyTail* tail);

// A call message (AUTH_NONE) for the interrupt channel.
std::vector<std::uint8_t> encode_call(std::uint32_t xid, std::uint32_t prog, std::uint32_t vers, std::uint32_t proc,
                                      xdrproc_t encode, const void* args);

}  // namespace gw
