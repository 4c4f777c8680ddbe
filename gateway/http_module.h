// One KX720 watched for the web panel: a thread that holds the module's
// driver session (the front-panel build, as the Qt panel does), takes its
// interrupts from the VISA event queue into a record, reads its settings
// back and carries out the writes the pages ask for, each round of
// exchanges under the device locks that VXI-11, HiSLIP and the raw port
// share, and under the module's VISA lock, which other programs honour.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http.h"
#include "record.h"

namespace gw {

struct ChannelView {
    int enabled = 0;
    double threshold = 0.0;
    int polarity = 1;  // kxcmp_NORMAL_POLARITY
    int range = 0;     // kxcmp_10VOLTS_RANGE
};

// What the page shows, as of `version`.
struct ModuleView {
    std::uint64_t version = 0;
    bool connected = false;  // the driver session is open and answering
    std::string problem;     // why not, or why the last read or write failed
    std::string idn;         // the *IDN? reply
    ChannelView channels[16];
    int stb = 0, sre = 0, ese = 0, oper_enable = 0, oper_condition = 0;
    int latched = 0, raw = 0, conditioned = 0;
    int reg_interface = 0, reg_mask = 0, clear_latch = 0;
    std::uint64_t interrupts = 0;  // taken since the gateway started
    bool overflowed = false;       // the event queue overflowed once: interrupts were lost before the record
    bool identify = false;         // the pages of this module flash, to find it among others
};

// A write from a page: `action` with its named arguments.
struct WriteRequest {
    std::string action;  // channel, enable_all, disable_all, reset, clear_latch, masks
    std::vector<std::pair<std::string, std::string>> args;
};

class ModuleMonitor {
public:
    static constexpr std::size_t kRecordCapacity = 100000;

    ModuleMonitor(const Device* device, std::string name, const WebSetup* setup, long lock_holder);
    ~ModuleMonitor();
    void start();
    void stop();

    const std::string& name() const { return name_; }
    const Device* device() const { return device_; }
    ModuleView view() const;
    std::uint64_t version() const { return version_.load(); }
    // Pages streaming this module's state. While none does, interrupts are
    // counted and recorded without reading the module after them, so that an
    // unwatched panel adds no traffic beside the module's other clients.
    void watch(int delta) { watchers_ += delta; }
    // The module has been tried once: read back, or found not answering.
    bool tried() const { return tried_.load(); }
    // The record's entries numbered above `after`, at most `limit`, oldest
    // first; *oldest is the oldest number still kept.
    std::vector<kxrecord::Entry> entries_after(std::uint64_t after, std::size_t limit, std::uint64_t* oldest) const;
    std::vector<kxrecord::Entry> record() const;
    // Switches the pages' identify indication (the module has no light the
    // gateway can flash).
    void set_identify(bool on);
    // Queues a write; `done` is called on the monitor's thread with the
    // outcome (empty: done) once it has been carried out.
    void submit(WriteRequest request, std::function<void(std::string)> done);

private:
    void run();
    bool connect();
    void disconnect(const std::string& problem);
    void read_back();
    void take_interrupts();
    std::string carry_out(const WriteRequest& request);
    void publish();
    // held: a round got the module; holders: who kept it from one.
    void note_refusal(bool held, const std::string& holders);

    const Device* device_;
    const std::string name_;
    const WebSetup* setup_;
    const long holder_;  // this monitor's holder id in the device lock table

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> version_{0};
    std::atomic<bool> tried_{false};
    std::atomic<int> watchers_{0};
    ViSession session_ = VI_NULL;  // the resource manager the session was opened through
    ViSession vi_ = VI_NULL;       // the module's session; VI_NULL while it cannot be reached
    double origin_ = -1.0;       // monotonic seconds of the first interrupt
    std::string refusal_logged_;  // the holders last logged as keeping the module

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    ModuleView view_;  // the monitor's thread writes it; others copy under mutex_
    std::deque<kxrecord::Entry> record_;
    std::deque<std::pair<WriteRequest, std::function<void(std::string)>>> writes_;
};

}  // namespace gw
