// ONC RPC over a byte stream, as the gateway speaks it: record marking
// (fragments with a last-fragment bit), the call header, the VXI-11 argument
// types (decoded by the rpcgen routines from vxi11.x) and the replies. Nothing
// here does I/O or touches VISA, so the whole request path can be fed
// arbitrary bytes (the fuzz target does).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

extern "C" {
#include "vxi11.h"
}

namespace gw {

// Bytes received into: growing keeps what is held and zeroes nothing, as
// every byte past the held ones is about to be overwritten by a receive.
class ByteBuffer {
public:
    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t capacity() const { return capacity_; }
    // Room for at least `capacity` bytes; the first `keep` are kept.
    void reserve(std::size_t capacity, std::size_t keep);

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t capacity_ = 0;
};

// Splits a byte stream into records, received straight into the record:
// a fragment's body is received where it belongs in the record, and its
// record mark is read where it lies and dropped, so that a record of a
// megabyte is neither copied nor zeroed on its way in. Streams that break
// the limits (a record longer than max_record bytes, or more than
// max_fragments fragments in one record) are refused, after which the
// connection is to be dropped.
//
// Use: receive at most space().size() bytes into space().data(), then call
// received(n); on Result::record, record() holds the record until the next
// call of space() or received(). Bytes already received may hold more
// records: received(0) looks for the next before anything more is received.
class RecordReader {
public:
    RecordReader(std::size_t max_record, std::size_t max_fragments)
        : max_record_(max_record), max_fragments_(max_fragments) {}

    enum class Result { need_more, record, broken };
    std::span<std::uint8_t> space();
    Result received(std::size_t n);
    std::span<const std::uint8_t> record() const { return {buffer_.data(), body_}; }
    // True while part of a record (or of a fragment header) has arrived.
    bool in_record() const { return !complete_ && (raw_ > 0 || fragments_ > 0); }

    // A receive when a record mark comes next takes at most this much: the
    // mark, and a small call whole. (Past a mark, the bytes received with it
    // are moved down over it; this bounds that move.)
    static constexpr std::size_t kHeaderRead = 4096;

private:
    void start_next();

    std::size_t max_record_;
    std::size_t max_fragments_;
    ByteBuffer buffer_;
    // The record's body so far is buffer_[0, body_); the bytes received
    // after it, not yet looked at, follow it: buffer_[body_, body_ + raw_).
    std::size_t body_ = 0;
    std::size_t raw_ = 0;
    std::size_t fragment_left_ = 0;
    bool fragment_last_ = false;
    bool in_fragment_ = false;
    bool complete_ = false;
    bool broken_ = false;
    std::size_t fragments_ = 0;
};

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
HeaderStatus decode_call(std::span<const std::uint8_t> record, Call* call);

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
bool decode_args(bool abort, std::uint32_t proc, std::span<const std::uint8_t> record, std::size_t offset,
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
