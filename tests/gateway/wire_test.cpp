// The gateway's request path without sockets: record marking, call headers,
// argument decoding with lengths that lie, device names and address filters;
// HiSLIP headers and sub-addresses, *IDN? identities.
#include <gtest/gtest.h>

#include <cstring>

#include "devices.h"
#include "gateway.h"
#include "hislip_wire.h"
#include "rpc_wire.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& b, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(std::uint8_t(v >> shift));
}

Bytes call(std::uint32_t xid, std::uint32_t prog, std::uint32_t proc, const Bytes& args) {
    Bytes b;
    for (std::uint32_t w : {xid, 0u /* CALL */, 2u, prog, 1u, proc}) put32(b, w);
    put32(b, 1);  // AUTH_UNIX credential of 8 bytes, ignored
    put32(b, 8);
    b.insert(b.end(), 8, 0);
    put32(b, 0);  // AUTH_NONE verifier
    put32(b, 0);
    b.insert(b.end(), args.begin(), args.end());
    return b;
}

Bytes fragment(const Bytes& body, bool last) {
    Bytes b;
    put32(b, (last ? 0x80000000u : 0) | static_cast<std::uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

TEST(RecordReader, RecordsSplitAnywhereAndBackToBack) {
    const Bytes one = {1, 2, 3, 4, 5};
    const Bytes two = {9, 8, 7};
    Bytes stream = fragment({1, 2}, false);
    const Bytes rest = fragment({3, 4, 5}, true);
    stream.insert(stream.end(), rest.begin(), rest.end());
    const Bytes second = fragment(two, true);
    stream.insert(stream.end(), second.begin(), second.end());
    for (std::size_t chunk : {std::size_t(1), std::size_t(3), stream.size()}) {
        gw::RecordReader reader(64, 8);
        std::vector<Bytes> records;
        std::size_t pos = 0;
        while (pos < stream.size()) {
            const std::size_t n = std::min(chunk, stream.size() - pos);
            std::size_t off = 0;
            while (off < n) {
                std::size_t used = 0;
                auto r = reader.feed(stream.data() + pos + off, n - off, &used);
                ASSERT_NE(r, gw::RecordReader::Result::broken);
                off += used;
                if (r == gw::RecordReader::Result::record) {
                    records.push_back(reader.record());
                    EXPECT_FALSE(reader.in_record());  // a finished record is not a pending one
                }
            }
            pos += n;
        }
        ASSERT_EQ(records.size(), 2u) << chunk;
        EXPECT_EQ(records[0], one);
        EXPECT_EQ(records[1], two);
    }
}

TEST(RecordReader, LimitsBreakTheStream) {
    struct Case {
        const char* what;
        Bytes stream;
    } cases[] = {
        {"fragment longer than a record", fragment(Bytes(65, 0), true)},
        {"fragments adding up to too much", [] {
             Bytes b = fragment(Bytes(40, 0), false);
             Bytes c = fragment(Bytes(40, 0), true);
             b.insert(b.end(), c.begin(), c.end());
             return b;
         }()},
        {"length word past the limit", Bytes{0x7F, 0xFF, 0xFF, 0xFF}},
        {"too many fragments", [] {
             Bytes b;
             for (int i = 0; i < 9; ++i) put32(b, 0);
             return b;
         }()},
    };
    for (const auto& c : cases) {
        gw::RecordReader reader(64, 8);
        std::size_t used = 0;
        EXPECT_EQ(reader.feed(c.stream.data(), c.stream.size(), &used), gw::RecordReader::Result::broken) << c.what;
    }
}

TEST(Decode, HeaderAndArguments) {
    Bytes args;
    put32(args, 7);   // clientId
    put32(args, 0);   // lockDevice
    put32(args, 10);  // lock_timeout
    put32(args, 5);
    for (char ch : std::string("inst0")) args.push_back(std::uint8_t(ch));
    args.insert(args.end(), 3, 0);
    const Bytes record = call(42, DEVICE_CORE, create_link, args);
    gw::Call c;
    ASSERT_EQ(gw::decode_call(record, &c), gw::HeaderStatus::ok);
    EXPECT_EQ(c.xid, 42u);
    EXPECT_EQ(c.prog, std::uint32_t(DEVICE_CORE));
    EXPECT_EQ(c.proc, std::uint32_t(create_link));
    gw::Args a;
    ASSERT_TRUE(gw::decode_args(false, c.proc, record, c.args_offset, &a));
    EXPECT_STREQ(a.u.link_parms.device, "inst0");
    EXPECT_EQ(a.u.link_parms.clientId, 7);

    // Every shorter record fails to decode, and none allocates.
    for (std::size_t cut = c.args_offset; cut < record.size() - 3; ++cut) {
        const Bytes shorter(record.begin(), record.begin() + long(cut));
        EXPECT_FALSE(gw::decode_args(false, c.proc, shorter, c.args_offset, &a)) << cut;
    }
    // A string length beyond the record.
    Bytes lying = record;
    lying[c.args_offset + 12] = 0x7F;
    EXPECT_FALSE(gw::decode_args(false, c.proc, lying, c.args_offset, &a));
    // Unknown procedures and programs' headers.
    EXPECT_FALSE(gw::decode_args(false, 99, record, c.args_offset, &a));
    EXPECT_FALSE(gw::decode_args(true, create_link, record, c.args_offset, &a));
    Bytes reply = record;
    reply[7] = 1;  // a REPLY
    EXPECT_EQ(gw::decode_call(reply, &c), gw::HeaderStatus::not_a_call);
    Bytes v3 = record;
    v3[11] = 3;
    EXPECT_EQ(gw::decode_call(v3, &c), gw::HeaderStatus::rpc_mismatch);
    Bytes auth = record;
    auth[28] = 0x01;  // a credential of more than 400 bytes
    EXPECT_EQ(gw::decode_call(auth, &c), gw::HeaderStatus::not_a_call);
}

// A device_write's data is read where it lies in the record; whatever the
// record, the result must be what the rpcgen routine decodes (or refuses).
TEST(Decode, WriteDataInPlaceAsXdrDecodesIt) {
    for (std::uint32_t size : {0u, 1u, 3u, 4u, 5u, 8u}) {
        Bytes args;
        for (std::uint32_t w : {3u, 1000u, 0u, 8u /* END */, size}) put32(args, w);
        for (std::uint32_t i = 0; i < size; ++i) args.push_back(std::uint8_t('a' + i));
        args.insert(args.end(), (4 - size % 4) % 4, 0);
        const Bytes whole = call(9, DEVICE_CORE, device_write, args);
        gw::Call c;
        ASSERT_EQ(gw::decode_call(whole, &c), gw::HeaderStatus::ok);
        // Every cut of the record, and lengths that lie.
        std::vector<Bytes> records;
        for (std::size_t cut = c.args_offset; cut <= whole.size(); ++cut)
            records.emplace_back(whole.begin(), whole.begin() + long(cut));
        for (std::uint32_t claim : {size + 1, size + 4, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
            Bytes lying = whole;
            for (int i = 0; i < 4; ++i) lying[c.args_offset + 16 + i] = std::uint8_t(claim >> (24 - 8 * i));
            records.push_back(lying);
        }
        for (const Bytes& record : records) {
            Device_WriteParms expected{};
            std::vector<char> room(record.size());
            expected.data.data_val = room.data();
            XDR xdrs;
            xdrmem_create(&xdrs, reinterpret_cast<char*>(const_cast<std::uint8_t*>(record.data())) + c.args_offset,
                          static_cast<u_int>(record.size() - c.args_offset), XDR_DECODE);
            const bool xdr_ok = xdr_Device_WriteParms(&xdrs, &expected);
            xdr_destroy(&xdrs);
            gw::Args a;
            const bool ok = gw::decode_args(false, device_write, record, c.args_offset, &a);
            ASSERT_EQ(ok, xdr_ok) << "size " << size << ", record of " << record.size();
            if (!ok) continue;
            const auto& w = a.u.write_parms;
            EXPECT_EQ(w.lid, 3);
            EXPECT_EQ(w.io_timeout, 1000u);
            EXPECT_EQ(w.flags, 8);
            ASSERT_EQ(w.data.data_len, expected.data.data_len);
            EXPECT_EQ(std::memcmp(w.data.data_val, expected.data.data_val, w.data.data_len), 0);
        }
    }
}

// A device_read reply sent as head, data and padding is byte for byte the
// reply encoded whole.
TEST(Encode, ReadReplyWithItsDataAsTail) {
    for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(4),
                             std::size_t(5), std::size_t(1) << 20}) {
        std::vector<char> data(size);
        for (std::size_t i = 0; i < size; ++i) data[i] = char('0' + i % 10);
        Device_ReadResp r{};
        r.error = 0;
        r.reason = VXI11_REASON_END;
        r.data.data_len = static_cast<u_int>(size);
        r.data.data_val = data.data();
        const Bytes whole = gw::encode_reply(77, gw::Accept::success,
                                             reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), &r);
        gw::ReplyTail tail;
        Bytes sent = gw::encode_read_reply(77, r, &tail);
        ASSERT_EQ(tail.size, size);
        EXPECT_EQ(tail.data, reinterpret_cast<const std::uint8_t*>(data.data()));
        sent.insert(sent.end(), tail.data, tail.data + tail.size);
        sent.insert(sent.end(), tail.padding(), 0);
        EXPECT_EQ(sent, whole) << size;
    }
}

TEST(DeviceNames, Canonical) {
    const std::pair<const char*, const char*> cases[] = {
        {"inst0", "inst0"},        {"INST12", "inst12"},       {"inst007", "inst7"},     {"vxi0,24", "vxi0,24"},
        {"VXI1,024", "vxi1,24"},   {"gpib-vxi0,5", "gpib-vxi0,5"}, {"vxi0,256", ""},     {"vxi0,", ""},
        {"vxi0", ""},              {"inst", ""},               {"inst-1", ""},           {"inst1x", ""},
        {"vxi0,24,1", ""},         {"gpib0,5", ""},            {"hislip0", ""},          {"", ""},
        {"vxi+1,2", ""},           {"inst99999", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(gw::canonical_device_name(in), out) << in;
}

TEST(Allow, Cidr) {
    gw::Cidr c;
    ASSERT_TRUE(gw::parse_cidr("10.1.0.0/16", &c));
    EXPECT_TRUE(gw::cidr_contains(c, 0x0A01FFFE));
    EXPECT_FALSE(gw::cidr_contains(c, 0x0A02FFFE));
    ASSERT_TRUE(gw::parse_cidr("127.0.0.1", &c));
    EXPECT_TRUE(gw::cidr_contains(c, 0x7F000001));
    EXPECT_FALSE(gw::cidr_contains(c, 0x7F000002));
    ASSERT_TRUE(gw::parse_cidr("0.0.0.0/0", &c));
    EXPECT_TRUE(gw::cidr_contains(c, 0xC0A80001));
    for (const char* bad : {"10.0.0.0/33", "10.0.0/8", "10.0.0.0/", "10.0.0.0/-1", "host", "::1/128", ""}) {
        EXPECT_FALSE(gw::parse_cidr(bad, &c)) << bad;
    }
}

}  // namespace

// HiSLIP: the header both ways, and the sub-addresses with the device
// names they stand for.
namespace {

TEST(Hislip, HeaderRoundTripAndBadPrologue) {
    std::vector<std::uint8_t> m;
    gw::hislip::encode(m, gw::hislip::DataEnd, 1, 0xFFFFFF02u, std::string("*IDN?\n"));
    ASSERT_EQ(m.size(), gw::hislip::kHeaderSize + 6);
    const std::vector<std::uint8_t> head(m.begin(), m.begin() + 16);
    EXPECT_EQ(head, (std::vector<std::uint8_t>{'H', 'S', 7, 1, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 6}));
    gw::hislip::Header h;
    ASSERT_TRUE(gw::hislip::decode_header(m.data(), &h));
    EXPECT_EQ(h.type, gw::hislip::DataEnd);
    EXPECT_EQ(h.control, 1);
    EXPECT_EQ(h.parameter, 0xFFFFFF02u);
    EXPECT_EQ(h.length, 6u);
    m[1] = 'T';
    EXPECT_FALSE(gw::hislip::decode_header(m.data(), &h));
    std::uint8_t big[8];
    gw::hislip::put_u64(big, 0x0102030405060708ull);
    EXPECT_EQ(gw::hislip::get_u64(big), 0x0102030405060708ull);
}

TEST(Hislip, SubAddressesAndTheirDevices) {
    const struct {
        const char* sub;
        const char* device;
    } cases[] = {
        {"hislip0", "inst0"},        {"HISLIP12", "inst12"},          {"", "inst0"},
        {"hislip_vxi0_24", "vxi0,24"}, {"hislip_GPIB-VXI1_7", "gpib-vxi1,7"},
        {"hislip", ""},              {"hislip0,4880", ""},           {"hislip_vxi0,24", ""},
        {"hislip_inst0_1", ""},      {"inst0", ""},                  {"hislip-1", ""},
        {"hislip_vxi0", ""},
    };
    for (const auto& c : cases) {
        std::string name = gw::hislip::device_name(c.sub);
        // Names that pass here still go through the VXI-11 names' checks.
        if (!name.empty() && gw::canonical_device_name(name).empty()) name = "";
        EXPECT_EQ(name, c.device) << c.sub;
    }
}

TEST(Identity, IdnFieldsAndTitles) {
    gw::Identity id;
    ASSERT_TRUE(gw::parse_identity("KX Instruments,KX720, 0720024 ,2.10\n", &id));
    EXPECT_EQ(id.manufacturer, "KX Instruments");
    EXPECT_EQ(id.serial, "0720024");
    EXPECT_EQ(id.firmware, "2.10");
    EXPECT_FALSE(gw::parse_identity("no commas\n", &id));
    EXPECT_FALSE(gw::parse_identity("a,b,c,d,e", &id));
    gw::Device d;
    d.resource = "VXI0::24::INSTR";
    EXPECT_EQ(d.title(), "VXI0::24");  // nothing said of itself
    d.identity = {"KX Instruments", "KX720", "0720024", "2.10"};
    EXPECT_EQ(d.title(), "KX720 0720024 (VXI0::24)");
    d.identity.serial = "0";  // IEEE 488.2: 0 for none
    EXPECT_EQ(d.title(), "KX720 (VXI0::24)");
}

}  // namespace
