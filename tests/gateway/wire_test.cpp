// The gateway's request path without sockets: record marking, call headers,
// argument decoding with lengths that lie, device names and address filters;
// HiSLIP headers and sub-addresses, *IDN? identities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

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

// What a reader made of a stream.
struct Read {
    std::vector<Bytes> records;
    bool broken = false;
    bool in_record = false;  // part of a record left over at the end
};

// Feeds `stream` to the reader as a socket would: each receive at most
// `chunk` bytes (fewer where the reader offers less room, or where a cut in
// `cuts` ends a receive), and every record in what arrived handed out
// before the next receive.
Read read_stream(gw::RecordReader& reader, const Bytes& stream, std::size_t chunk,
                 const std::vector<std::size_t>& cuts = {}) {
    Read out;
    std::size_t pos = 0;
    while (pos < stream.size()) {
        const auto room = reader.space();
        EXPECT_GT(room.size(), 0u);
        std::size_t n = std::min({chunk, room.size(), stream.size() - pos});
        for (std::size_t cut : cuts)
            if (cut > pos && cut < pos + n) n = cut - pos;
        std::memcpy(room.data(), stream.data() + pos, n);
        pos += n;
        for (auto r = reader.received(n);; r = reader.received(0)) {
            if (r == gw::RecordReader::Result::broken) {
                out.broken = true;
                return out;
            }
            if (r == gw::RecordReader::Result::need_more) break;
            const auto record = reader.record();
            out.records.emplace_back(record.begin(), record.end());
            EXPECT_FALSE(reader.in_record());  // a finished record is not a pending one
        }
    }
    out.in_record = reader.in_record();
    return out;
}

Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = std::uint8_t(seed + i * 7 + i / 251);
    return b;
}

// A record sent in fragments of at most `piece` bytes.
Bytes fragmented(const Bytes& body, std::size_t piece) {
    Bytes out;
    std::size_t pos = 0;
    do {
        const std::size_t n = std::min(piece, body.size() - pos);
        const Bytes f = fragment(Bytes(body.begin() + long(pos), body.begin() + long(pos + n)), pos + n == body.size());
        out.insert(out.end(), f.begin(), f.end());
        pos += n;
    } while (pos < body.size());
    return out;
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

TEST(RecordReader, RecordsSplitAnywhereAndBackToBack) {
    const Bytes one = {1, 2, 3, 4, 5};
    const Bytes two = {9, 8, 7};
    Bytes stream = fragment({1, 2}, false);
    append(stream, fragment({3, 4, 5}, true));
    append(stream, fragment(two, true));
    for (std::size_t chunk = 1; chunk <= stream.size(); ++chunk) {
        gw::RecordReader reader(64, 8);
        const Read got = read_stream(reader, stream, chunk);
        ASSERT_FALSE(got.broken) << chunk;
        ASSERT_EQ(got.records.size(), 2u) << chunk;
        EXPECT_EQ(got.records[0], one);
        EXPECT_EQ(got.records[1], two);
        EXPECT_FALSE(got.in_record);
    }
}

// Records of every shape, the stream cut into two receives at every byte
// (and, for the long record, at each fragment's edges): the same records
// come out, and a cut inside a record leaves it pending.
TEST(RecordReader, EveryCutOfTheStream) {
    // Each record sent in fragments of at most `piece` bytes.
    auto sent = [](std::vector<Bytes> records, std::size_t piece) {
        Bytes stream;
        for (const Bytes& r : records) append(stream, fragmented(r, piece));
        return std::pair(records, stream);
    };
    // An empty record, then one whose data follows two empty fragments.
    const auto empties = [] {
        const Bytes data = pattern(3, 2);
        Bytes stream = fragment({}, true);
        append(stream, fragment({}, false));
        append(stream, fragment({}, false));
        append(stream, fragment(data, true));
        return std::pair(std::vector<Bytes>{Bytes{}, data}, stream);
    }();
    constexpr std::size_t kRead = gw::RecordReader::kHeaderRead;
    const struct Case {
        const char* what;
        std::pair<std::vector<Bytes>, Bytes> records_and_stream;
    } cases[] = {
        {"one-byte fragments", sent({pattern(9, 1)}, 1)},
        {"empty records and fragments", empties},
        {"small calls back to back", sent({pattern(40, 3), pattern(72, 4), pattern(1, 5), pattern(72, 6)}, 1000)},
        {"a record of exactly one header read", sent({pattern(kRead - 4, 7), pattern(8, 8)}, 1u << 20)},
        {"a record just past one header read", sent({pattern(kRead - 3, 9), pattern(8, 10)}, 1u << 20)},
        {"fragments of 100 bytes", sent({pattern(1000, 11), pattern(250, 12)}, 100)},
    };
    for (const auto& c : cases) {
        const auto& [records, stream] = c.records_and_stream;
        // Where each record ends in the stream, to tell a pending cut from one between records.
        std::vector<std::size_t> ends;
        {
            gw::RecordReader probe(1u << 20, 64);
            std::size_t pos = 0;
            while (pos < stream.size()) {
                auto room = probe.space();
                room[0] = stream[pos++];
                for (auto r = probe.received(1); r == gw::RecordReader::Result::record; r = probe.received(0))
                    ends.push_back(pos);
            }
        }
        ASSERT_EQ(ends.size(), records.size()) << c.what;
        for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
            gw::RecordReader reader(1u << 20, 64);
            const Bytes first(stream.begin(), stream.begin() + long(cut));
            const Read part = read_stream(reader, first, stream.size());
            ASSERT_FALSE(part.broken) << c.what << ", cut " << cut;
            const bool between = cut == 0 || std::find(ends.begin(), ends.end(), cut) != ends.end();
            EXPECT_EQ(part.in_record, !between) << c.what << ", cut " << cut;
            const Bytes second(stream.begin() + long(cut), stream.end());
            const Read rest = read_stream(reader, second, stream.size());
            std::vector<Bytes> all = part.records;
            all.insert(all.end(), rest.records.begin(), rest.records.end());
            ASSERT_EQ(all, records) << c.what << ", cut " << cut;
            EXPECT_FALSE(rest.in_record);
        }
    }

    // A megabyte in the fragments a 64 KiB client buffer gives, then a small
    // call: received with every cut at and around a fragment's edges.
    const Bytes big = pattern((1u << 20) + 68, 13);
    const Bytes small = pattern(40, 14);
    Bytes big_stream = fragmented(big, 65532);
    append(big_stream, fragment(small, true));
    std::vector<std::size_t> cuts;
    for (std::size_t edge = 0; edge <= big_stream.size(); edge += 65536)
        for (std::size_t d : {0, 1, 3, 4, 5, 4096, 4100})
            if (edge + d <= big_stream.size()) cuts.push_back(edge + d);
    for (std::size_t chunk : {std::size_t(1) << 20, std::size_t(65536), std::size_t(1000), std::size_t(4)}) {
        gw::RecordReader reader((1u << 20) + 1024, 4096);
        const Read got = read_stream(reader, big_stream, chunk, chunk == 4 ? std::vector<std::size_t>{} : cuts);
        ASSERT_FALSE(got.broken) << chunk;
        ASSERT_EQ(got.records.size(), 2u) << chunk;
        EXPECT_TRUE(got.records[0] == big) << chunk;
        EXPECT_EQ(got.records[1], small) << chunk;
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
             append(b, fragment(Bytes(40, 0), true));
             return b;
         }()},
        {"length word past the limit", Bytes{0x7F, 0xFF, 0xFF, 0xFF}},
        {"last-fragment length past the limit", Bytes{0xFF, 0xFF, 0xFF, 0xFF}},
        {"too many fragments", [] {
             Bytes b;
             for (int i = 0; i < 9; ++i) put32(b, 0);
             return b;
         }()},
        {"one byte over, in the last of eight fragments", [] {
             Bytes b;
             for (int i = 0; i < 7; ++i) append(b, fragment(Bytes(8, 1), false));
             append(b, fragment(Bytes(9, 1), true));
             return b;
         }()},
        {"a good record, then one too long", [] {
             Bytes b = fragment(Bytes(64, 2), true);
             append(b, fragment(Bytes(65, 3), true));
             return b;
         }()},
    };
    for (const auto& c : cases) {
        for (std::size_t chunk : {std::size_t(1), std::size_t(5), c.stream.size()}) {
            gw::RecordReader reader(64, 8);
            EXPECT_TRUE(read_stream(reader, c.stream, chunk).broken) << c.what << ", chunk " << chunk;
            // Refused for good: nothing more is made of the stream.
            EXPECT_EQ(reader.received(0), gw::RecordReader::Result::broken) << c.what;
        }
    }
    // Right at the limits: 64 bytes in 8 fragments is a record.
    Bytes exact;
    for (int i = 0; i < 7; ++i) append(exact, fragment(Bytes(8, std::uint8_t(i)), false));
    append(exact, fragment(Bytes(8, 7), true));
    gw::RecordReader reader(64, 8);
    const Read got = read_stream(reader, exact, 3);
    ASSERT_FALSE(got.broken);
    ASSERT_EQ(got.records.size(), 1u);
    EXPECT_EQ(got.records[0].size(), 64u);
    EXPECT_EQ(got.records[0][63], 7);
}

// A record mark may claim up to the limit and then send nothing: the room
// the reader asks to receive into grows with what arrives, not with what
// the mark claims.
TEST(RecordReader, LyingLengthsCostLittleMemory) {
    constexpr std::size_t kLimit = 16u << 20;
    gw::RecordReader reader(kLimit, 16);
    Bytes stream;
    put32(stream, 0x80000000u | std::uint32_t(kLimit));
    append(stream, Bytes(10, 'x'));
    EXPECT_TRUE(read_stream(reader, stream, stream.size()).in_record);
    EXPECT_LE(reader.space().size(), std::size_t(64) * 1024);
    // Fed on, it asks for at most twice what it holds at each step, and the
    // record still comes out whole.
    const Bytes body = pattern(kLimit - 10, 15);
    std::size_t held = 10;
    for (std::size_t pos = 0; pos < body.size();) {
        const auto room = reader.space();
        ASSERT_LE(room.size(), std::max(held, std::size_t(64) * 1024)) << held;
        const std::size_t n = std::min(room.size(), body.size() - pos);
        std::memcpy(room.data(), body.data() + pos, n);
        pos += n;
        held += n;
        const auto r = reader.received(n);
        ASSERT_EQ(r, pos == body.size() ? gw::RecordReader::Result::record : gw::RecordReader::Result::need_more);
    }
    const auto record = reader.record();
    ASSERT_EQ(record.size(), kLimit);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), record.begin() + 10));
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
