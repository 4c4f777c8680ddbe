// A KX720 on the bench: write a message, collect the reply, drain the error
// queue. Time is virtual and moves only when a test moves it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kx720.h"

namespace kxsim::test {

struct Bench {
    static constexpr uint8_t kLa = 24;
    Kx720 module{kLa, ""};
    double now = 0.0;

    // Writes one message with END and returns the whole reply (empty when
    // the message was no query).
    std::string ask(std::string_view message) {
        module.write(message, true, now);
        return take();
    }
    std::string take() {
        std::string reply;
        char buf[512];
        bool end = false;
        while (module.reply_pending() > 0) reply.append(buf, module.read(buf, sizeof buf, end));
        return reply;
    }
    // The numbers in the error queue, oldest first; the queue is empty after.
    std::vector<int> errors() {
        std::vector<int> codes;
        for (int i = 0; i < 64; ++i) {
            int code = std::stoi(ask("SYST:ERR?"));
            if (code == 0) break;
            codes.push_back(code);
        }
        return codes;
    }
    int esr() { return std::stoi(ask("*ESR?")); }
    // Clears the power-on event and anything else pending.
    void quiet() { ask("*CLS"); }

    std::vector<Interrupt> advance_to(double t) {
        now = t;
        std::vector<Interrupt> raised;
        module.advance(t, raised);
        return raised;
    }
};

}  // namespace kxsim::test
