// The simulated system behind the VISA entry points: instruments, the
// handles callers hold on them, time, injected faults and the recorded
// traffic. One heap object, created on first use and never freed (the
// driver's binding may still close sessions while the process exits), and
// guarded by one lock that every entry point takes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chassis_config.h"
#include "device.h"
#include "kxsim.h"
#include "traffic.h"

namespace kxsim {

struct Instrument {
    InterfaceType type = InterfaceType::vxi;
    uint16_t intf = 0;
    InstrumentConfig config;
    uint32_t index = 0;  // position in the description
    std::string name;  // canonical resource name, e.g. "VXI0::24::INSTR"
    std::unique_ptr<Device> device;
    std::vector<ViSession> sessions;  // open instrument sessions, for event delivery

    // The message being written, kept until END so that forced replies can
    // be matched against its whole text.
    std::string message;
    bool message_overflow = false;
    // A reply the chassis hands out instead of the module's.
    std::string forced;
    size_t forced_pos = 0;
    bool forced_active = false;

    std::vector<Interrupt> scheduled;  // signals from kxsim_signal, in time order

    int stuck_response = -1;
    bool self_test_failed = false;
};

enum class Kind { rm, instr, find, event };

struct Object {
    Kind kind = Kind::rm;
    ViObject parent = VI_NULL;       // the RM of a session or find list; the session of an event
    Instrument* inst = nullptr;      // instrument sessions
    ViUInt32 timeout_ms = 2000;
    ViUInt32 max_queue = 50;
    bool send_end = true;
    bool queue_enabled = false;
    bool ever_enabled = false;       // the queue length is fixed from the first enable on
    bool overflowed = false;         // events were dropped since the last one handed out
    std::deque<uint16_t> queue;      // Status/ID words of queued VXI signals
    ViUInt64 user_data = 0;
    std::vector<std::string> found;  // find lists
    size_t next_found = 0;
    uint16_t status_id = 0;          // events
};

class Chassis {
public:
    static Chassis& instance();

    std::mutex mutex;

    // Counts the call, applies an injected failure (true: return `status`),
    // and brings every module up to the present time.
    bool enter(int op, ViStatus& status);

    // VISA operations (the lock is held; the waiting ones release it while they sleep).
    ViStatus open_default_rm(ViPSession vi);
    ViStatus open(ViSession rm, ViConstRsrc name, ViAccessMode mode, ViPSession vi);
    ViStatus close(ViObject vi);
    ViStatus set_attribute(ViObject vi, ViAttr attr, ViAttrState value);
    ViStatus get_attribute(ViObject vi, ViAttr attr, void* value);
    ViStatus find_rsrc(ViSession rm, ViConstString expr, ViPFindList list, ViPUInt32 count, ViChar desc[]);
    ViStatus find_next(ViFindList list, ViChar desc[]);
    ViStatus write(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 written);
    ViStatus read(std::unique_lock<std::mutex>& lock, ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 received);
    ViStatus in16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt16 value);
    ViStatus clear(ViSession vi);
    ViStatus enable_event(ViSession vi, ViEventType type, ViUInt16 mechanism, ViEventFilter context);
    ViStatus disable_event(ViSession vi, ViEventType type, ViUInt16 mechanism);
    ViStatus discard_events(ViSession vi, ViEventType type, ViUInt16 mechanism);
    ViStatus wait_on_event(std::unique_lock<std::mutex>& lock, ViSession vi, ViEventType type, ViUInt32 timeout,
                           ViPEventType out_type, ViPEvent out_event);

    // Control API.
    ViStatus load(const char* text, size_t length, const std::string& source);
    ViStatus power_cycle(ViInt16 intf, ViInt16 la);
    ViStatus set_input(ViInt16 intf, ViInt16 la, ViInt16 channel, int waveform, double offset, double amplitude,
                       double period);
    ViStatus signal(ViInt16 intf, ViInt16 la, ViUInt16 status_id, double delay);
    void use_virtual_time(bool on);
    double now() const;
    void advance(double seconds);
    ViStatus fail_call(int op, unsigned nth, ViStatus status);
    ViStatus fail_attribute(ViInt16 intf, ViInt16 la, ViAttr attr, ViStatus status);
    ViStatus short_write(unsigned nth, ViUInt32 accepted);
    ViStatus stick_response(ViInt16 intf, ViInt16 la, int value);
    ViStatus force_reply(ViInt16 intf, ViInt16 la, const char* command, const char* reply, size_t length,
                         unsigned times);
    ViStatus raise_esr(ViInt16 intf, ViInt16 la, unsigned bits);
    ViStatus fail_self_test(ViInt16 intf, ViInt16 la, int fail);
    void clear_faults();
    size_t traffic_count() const { return traffic_.count(); }
    long traffic_bytes(size_t index, char* buf, size_t capacity) const;
    long traffic_resource(size_t index, char* buf, size_t capacity) const;
    void traffic_clear() { traffic_.clear(); }
    void traffic_record(bool on) { traffic_.set_recording(on); }
    unsigned long calls(int op) const;
    void calls_clear();
    int open_handles(int kind) const;

private:
    Chassis();

    struct CallFault {
        int op;
        uint64_t at;
        ViStatus status;
    };
    struct AttrFault {
        Instrument* inst;
        ViAttr attr;
        ViStatus status;
    };
    struct ShortWrite {
        uint64_t at;
        ViUInt32 accepted;
    };
    struct ForcedReply {
        Instrument* inst;
        std::string command;
        std::string reply;
        unsigned remaining;  // 0: until faults are cleared
    };

    void apply(ChassisConfig config);
    void sync();
    void deliver(Instrument& inst, uint16_t status_id);
    Object* lookup(ViObject h);
    ViStatus session_of(ViSession vi, Object*& o);
    ViObject add_object(Object o);
    void erase_object(ViObject h);
    Instrument* instrument_at(ViInt16 intf, ViInt16 la);
    void end_of_message(Instrument& inst);
    size_t take_reply(Instrument& inst, ViPBuf buf, size_t capacity, bool& end, bool& tried_empty);
    uint16_t response_register(const Instrument& inst) const;
    double next_signal_time(const Instrument& inst) const;
    void sleep_until(std::unique_lock<std::mutex>& lock, double until);

    std::condition_variable changed_;  // replies, events, closed handles, a new chassis
    std::vector<std::unique_ptr<Instrument>> instruments_;
    std::unordered_map<ViObject, Object> objects_;
    ViObject next_handle_ = 0x1000;  // never reused, not even across chassis loads

    std::chrono::steady_clock::time_point start_;
    bool virtual_time_ = false;
    double virtual_now_ = 0;
    double real_offset_ = 0;

    std::vector<CallFault> call_faults_;
    std::vector<AttrFault> attr_faults_;
    std::vector<ShortWrite> short_writes_;
    std::vector<ForcedReply> forced_replies_;
    uint64_t op_seq_[KXSIM_OP_COUNT] = {};       // calls ever made, for "the nth call from now"
    unsigned long calls_[KXSIM_OP_COUNT] = {};  // calls since the last clear
    std::vector<Interrupt> raised_;             // scratch for sync()
    Traffic traffic_;
};

}  // namespace kxsim
