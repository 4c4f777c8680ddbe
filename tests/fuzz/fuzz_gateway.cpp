// libFuzzer target for the gateway's request decoding: the input is a byte
// stream as a client would send it, split into records, each decoded as a
// call and its arguments for the core and the abort channel, and answered.
#include <cstddef>
#include <cstdint>

#include "rpc_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Small limits, so that the fuzzer reaches them.
    gw::RecordReader reader(4096 + 1024, 64);
    std::size_t pos = 0;
    while (pos < size) {
        std::size_t used = 0;
        const auto result = reader.feed(data + pos, size - pos, &used);
        pos += used;
        if (result == gw::RecordReader::Result::broken) break;
        if (result != gw::RecordReader::Result::record) continue;
        gw::Call call;
        const auto& record = reader.record();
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
