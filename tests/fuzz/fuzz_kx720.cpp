// Feeds arbitrary bytes to a simulated KX720 as a controller and a chassis
// would: writes with and without END, reads of any size, time moving on,
// stimuli, device clears and power cycles, in an order the input chooses.
// Afterwards the module must still answer *IDN? exactly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kx720.h"

namespace {

constexpr char kIdn[] = "KX Instruments,KX720,0720005,2.10\n";

// Takes bytes off the front of the input.
struct Input {
    const uint8_t* data;
    size_t size;

    uint8_t byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    std::string_view bytes(size_t n) {
        n = n < size ? n : size;
        std::string_view s(reinterpret_cast<const char*>(data), n);
        data += n;
        size -= n;
        return s;
    }
};

void drain(kxsim::Kx720& m) {
    char buf[1024];
    bool end = false;
    while (m.reply_pending() > 0) m.read(buf, sizeof buf, end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxsim::Kx720 m(5, "");
    Input in{data, size};
    double now = 0.0;
    std::vector<kxsim::Interrupt> raised;
    char buf[4096];
    bool end = false;
    while (in.size > 0) {
        uint8_t op = in.byte();
        switch (op >> 5) {
        case 0:
        case 1:
        case 2:  // a write of up to 63 bytes, END in bit 0
            m.write(in.bytes(op & 0x3E), op & 1, now);
            break;
        case 3:  // a long write: up to 64 KiB of the remaining input, repeated
        {
            std::string_view chunk = in.bytes(1 + in.byte());
            std::string big;
            for (int i = 0; i < (op & 0x1F) * 8 && !chunk.empty(); ++i) big += chunk;
            m.write(big, op & 1, now);
            break;
        }
        case 4:  // a read of some size
            m.read(buf, (op & 0x1F) == 0 ? sizeof buf : (op & 0x1F), end);
            break;
        case 5:  // time moves on, by microseconds up to hours
            now += static_cast<double>(in.byte()) * (op & 0x10 ? 1000.0 : 1e-4) * (1 + (op & 0x0F));
            m.advance(now, raised);
            if (raised.size() > 4096) raised.clear();
            (void)m.next_interrupt_time(now);
            break;
        case 6: {  // a stimulus on a channel (0 and 17 included on purpose)
            kxsim::Stimulus s;
            s.waveform = static_cast<kxsim::Waveform>(op & 3);
            s.offset = (static_cast<int>(in.byte()) - 128) / 8.0;
            s.amplitude = in.byte() / 8.0;
            s.period = (1 + in.byte()) * ((op & 4) ? 1e-3 : 1e-6);
            m.set_stimulus(in.byte() % 18, s, now);
            break;
        }
        default:
            switch (op & 7) {
            case 0: m.device_clear(); break;
            case 1: m.power_cycle(now); break;
            case 2: m.raise_esr(in.byte()); break;
            case 3: m.fail_self_test(in.byte() & 1); break;
            default: (void)m.response_register(); break;
            }
        }
    }

    // End whatever message is half written, take its reply, then ask.
    m.write("", true, now);
    drain(m);
    m.write("*IDN?", true, now);
    size_t n = m.read(buf, sizeof buf, end);
    if (std::string_view(buf, n) != kIdn || !end || m.reply_pending() != 0 || m.response_register() != 0x5B80)
        std::abort();
    return 0;
}
