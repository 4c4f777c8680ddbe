// The INSTR resources the gateway serves and the names clients use for them:
// inst0, inst1, ... for the KX720 modules in the order the VISA search lists
// them, vxi<board>,<la> and gpib-vxi<board>,<la> for every VXI and GPIB-VXI
// resource. Only what the --resources search expression finds is served.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "visa_binding.h"

namespace gw {

// A lock granted in the order it was asked for (std::timed_mutex promises no
// order): a link that reads in slices takes the device's lock again as soon
// as it lets it go, and must not keep it from a client that waited between
// two slices. It meets the standard's TimedLockable requirements, so
// std::unique_lock works with it; the waits are on the steady clock.
class FifoLock {
public:
    using Clock = std::chrono::steady_clock;
    void lock();
    bool try_lock() { return try_lock_until(Clock::now()); }
    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& wait) {
        return try_lock_until(Clock::now() + wait);
    }
    bool try_lock_until(Clock::time_point deadline);
    void unlock();
    // How many wait for the lock now.
    std::size_t waiting();

private:
    // Whether `ticket` is the one to go now; the caller holds mutex_.
    bool turn_of(std::uint64_t ticket) const { return !held_ && queue_.front() == ticket; }
    std::uint64_t enqueue();
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    std::deque<std::uint64_t> queue_;  // waiting tickets, first in line first
    std::uint64_t next_ticket_ = 0;
};

// What a device says of itself in its *IDN? reply (IEEE 488.2: maker,
// model, serial number, firmware); empty fields when it gave none.
struct Identity {
    std::string manufacturer, model, serial, firmware;
};

struct Device {
    std::string resource;            // the VISA resource name
    std::vector<std::string> names;  // device names, lower case
    Identity identity;
    std::string names_text() const;
    // The device's one I/O lock, shared by every protocol the gateway
    // speaks: held across each single VISA transfer a VXI-11 link makes, and
    // across a raw line's whole exchange (its write and its reply), so that
    // no other client's transfer comes between a query and its reply; and
    // across each of the web panel's rounds of exchanges. Taken before the
    // gateway's mutex, never while holding it; mutable, since what locks a
    // device changes nothing the device says of itself.
    mutable FifoLock io;
    // "KX720 0720024 (VXI0::24)": what discovery calls the device.
    std::string title() const;
};

// The fields of an *IDN? reply (missing fields empty, surrounding blanks and
// the line end dropped; the last field takes the rest, commas and all).
Identity split_identity(const std::string& reply);
// The four fields of an *IDN? reply; false when it has not four.
bool parse_identity(const std::string& reply, Identity* out);

class Devices {
public:
    void scan(ViSession rm, const std::string& expression);
    // The device a VXI-11 device name stands for (without regard to case),
    // or nullptr.
    Device* find(const std::string& name) const;
    const std::vector<std::unique_ptr<Device>>& all() const { return devices_; }

private:
    std::vector<std::unique_ptr<Device>> devices_;
};

// Lower-cased device name in its canonical form ("VXI0,024" is "vxi0,24"),
// or "" when it is not a name the gateway gives out.
std::string canonical_device_name(const std::string& name);

}  // namespace gw
