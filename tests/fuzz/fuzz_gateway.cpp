// libFuzzer target for the gateway's request decoding: the input is a byte
// stream as a client would send it, split into records, each decoded as a
// call and its arguments for the core and the abort channel, and answered.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "rpc_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Small limits, so that the fuzzer reaches them.
    gw::RecordReader reader(4096 + 1024, 64);
    // Received as a socket would hand it over: as much as the reader has
    // room for, except that the first byte (when it is there) cuts the
    // stream into receives of at most that many bytes, so that marks and
    // records fall across receives in every way.
    const std::size_t most = size > 0 && data[0] > 0 ? data[0] : std::size_t(-1);
    std::size_t pos = 0;
    auto result = gw::RecordReader::Result::need_more;
    for (;;) {
        if (result != gw::RecordReader::Result::record) {
            if (pos == size) break;
            const auto room = reader.space();
            const std::size_t n = std::min({room.size(), size - pos, most});
            std::memcpy(room.data(), data + pos, n);
            pos += n;
            result = reader.received(n);
        } else {
            result = reader.received(0);
        }
        if (result == gw::RecordReader::Result::broken) break;
        if (result != gw::RecordReader::Result::record) continue;
        gw::Call call;
        // Decoded from a copy of exactly the record's size: the reader's
        // buffer has room past the record, where a read beyond it would go
        // unnoticed.
        const auto received = reader.record();
        const std::vector<std::uint8_t> record(received.begin(), received.end());
        if (gw::decode_call(record, &call) != gw::HeaderStatus::ok) continue;
        gw::Args args;
        for (bool abort : {false, true}) {
            if (gw::decode_args(abort, call.proc, record, call.args_offset, &args) && call.proc == device_write) {
                const auto& bytes = args.u.write_parms.data;
                // The data is read where it lies in the record: every byte
                // of it is touched, so that one outside the record is caught.
                unsigned sum = 0;
                for (u_int i = 0; i < bytes.data_len; ++i) sum += static_cast<unsigned char>(bytes.data_val[i]);
                Device_WriteResp r{static_cast<Device_ErrorCode>(sum & 1), bytes.data_len};
                gw::encode_reply(call.xid, gw::Accept::success, reinterpret_cast<xdrproc_t>(xdr_Device_WriteResp), &r);
                // And sent back as a read's reply, from where it lies.
                Device_ReadResp read{};
                read.data.data_len = bytes.data_len;
                read.data.data_val = bytes.data_val;
                gw::ReplyTail tail;
                gw::encode_read_reply(call.xid, read, &tail);
            }
        }
        gw::encode_reply(call.xid, gw::Accept::garbage_args, nullptr, nullptr);
    }
    return 0;
}
