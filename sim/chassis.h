// The simulated system behind the VISA entry points: instruments, the
// handles callers hold on them, time, locks, events and handlers, injected
// faults and the recorded traffic. One heap object, created on first use and
// never freed (the driver's binding may still close sessions while the
// process exits). Each concern lives in its own source file (handles.cpp,
// attributes.cpp, message_io.cpp, formatted_io.cpp, locks.cpp, registers.cpp,
// events.cpp, faults.cpp); this header holds the state they share.
//
// Locks, in the order they are taken (a thread holding one takes only those
// further down the list):
//   1. `frame` (frame_lock.h): shared by every call that works on one
//      instrument, exclusive for the calls that change what the chassis
//      holds: viOpenDefaultRM, viOpen, viClose, viFindRsrc, every control
//      function (a new chassis, virtual time, faults, stimuli, traffic) and,
//      in virtual time, every call, so that virtual time runs one call
//      after another exactly as a single thread would.
//   2. The object lock of a shared call, at most one: `Instrument::mutex` of
//      the instrument the call's session belongs to (its state, its device,
//      and the per-session state of every session on it: attributes, event
//      queues and handlers, formatted I/O buffers), or `misc_mutex_` for a
//      call on a resource manager, find list or event. It is taken at the
//      call's first handle lookup. An exclusive call takes no object lock:
//      it excludes every shared one; it takes an instrument's mutex only for
//      an instant, to wake the threads sleeping on that instrument.
//   3. Leaves, held only for a few instructions and never while taking
//      another: `events_mutex_` (the table of event handles),
//      `faults_mutex_` (injected faults consumed by shared calls),
//      `watch_mutex_` (the lists of instruments with events enabled),
//      `hm_` (the handler thread's queue), the traffic record's own lock.
// A call that waits (viRead, viWaitOnEvent, viLock, viOpen with a lock)
// releases `frame` and its object lock while it sleeps on the instrument's
// condition variable, and looks its session up again when it wakes: a
// session closed meanwhile, or a new chassis, wakes it at once.
//
// The state of each instrument is brought up to date only when a call works
// on it, and for the instruments whose sessions have events enabled also
// when time moves on for them (virtual time, the handler thread).
#pragma once

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "call_counter.h"
#include "chassis_config.h"
#include "device.h"
#include "frame_lock.h"
#include "kxsim.h"
#include "traffic.h"
#include "visa_extra_operations.h"

namespace kxsim {

// Fault injection and call counting index every operation, the first list's
// and the second's, in one table.
inline constexpr int kExtraOpCount = KXSIM_OP_EXTRA_END - KXSIM_OP_EXTRA_FIRST;
inline constexpr int kOpSlots = KXSIM_OP_COUNT + kExtraOpCount;
static_assert(kOpSlots <= static_cast<int>(CallCounter::kSlots));
// The slot of a KXSIM_OP_ identifier, or -1.
inline int op_slot(int op) {
    if (op >= 0 && op < KXSIM_OP_COUNT) return op;
    if (op >= KXSIM_OP_EXTRA_FIRST && op < KXSIM_OP_EXTRA_END) return KXSIM_OP_COUNT + (op - KXSIM_OP_EXTRA_FIRST);
    return -1;
}

// A16 configuration space of every device: 64 bytes, 32 registers; the
// device-dependent half (0x20..0x3F) is read/write memory.
inline constexpr unsigned kConfigSpace = 0x40;
inline constexpr unsigned kDeviceRegisters = 0x20;

// Aligned to a cache line so that threads working on neighbouring
// instruments never write to a common line.
struct alignas(64) Instrument : std::enable_shared_from_this<Instrument> {
    // The instrument's lock (second in the chassis' order) and the condition
    // variable its waiters sleep on.
    std::mutex mutex;
    std::condition_variable changed;
    bool watched = false;  // a session has event queueing or a handler enabled
    bool handled = false;  // a session has VI_HNDLR enabled

    InterfaceType type = InterfaceType::vxi;
    uint16_t intf = 0;
    InstrumentConfig config;
    uint32_t index = 0;  // position in the description
    std::string name;  // canonical resource name, e.g. "VXI0::24::INSTR"
    std::string manufacturer_name, model_name;  // from the identification text
    std::unique_ptr<Device> device;
    std::vector<ViSession> sessions;  // open instrument sessions, for event delivery

    // The message being written, kept until END so that forced replies can
    // be matched against its whole text.
    std::string message;
    bool message_overflow = false;
    // A reply the chassis hands out instead of the module's: shared with the
    // forced reply it comes from rather than copied for every query, since
    // a forced reply may be a megabyte long. Never null.
    std::shared_ptr<const std::string> forced = std::make_shared<const std::string>();
    size_t forced_pos = 0;
    bool forced_active = false;
    // Reply bytes taken from the module beyond a termination character, kept
    // for the next read; held_end: END came with the last of them.
    std::string held;
    size_t held_pos = 0;
    bool held_end = false;

    std::vector<Interrupt> scheduled;  // signals from kxsim_signal, in time order

    // A recording played back into a KX720: its steps, when the playback
    // began, the length of one pass when it loops (0: once), the next step
    // and the start of the pass it is in.
    struct Replay {
        std::shared_ptr<const ReplaySteps> steps;
        double start = 0;
        double period = 0;
        size_t next = 0;
        double pass_start = 0;
    } replay;

    int stuck_response = -1;
    bool self_test_failed = false;
    unsigned long triggers = 0;
    uint16_t device_registers[(kConfigSpace - kDeviceRegisters) / 2];

    // Locks: the session holding the exclusive lock, and the key and number
    // of sessions holding the shared lock.
    ViSession exclusive_owner = VI_NULL;
    std::string shared_key;
    unsigned shared_sessions = 0;
    // The sessions waiting for a lock, in the order they asked: a program
    // that unlocks and locks again at once must not keep the module from
    // one that has been waiting.
    struct LockWaiter {
        uint64_t ticket;
        ViSession session;
    };
    std::deque<LockWaiter> lock_queue;
    uint64_t next_lock_ticket = 0;
};

// The key of an instrument among those of the chassis.
inline uint64_t address_key(InterfaceType type, uint16_t intf, uint16_t la) {
    return static_cast<uint64_t>(type == InterfaceType::gpib_vxi) << 32 | static_cast<uint64_t>(intf) << 16 | la;
}

enum class Kind { rm, instr, find, event };

struct Handler {
    ViHndlr function;
    ViAddr user;
};

// One event type on one session: how it is delivered.
struct EventMechanisms {
    bool queue = false;
    ViUInt16 callback = 0;  // 0, VI_HNDLR or VI_SUSPEND_HNDLR
    std::vector<Handler> handlers;  // in installation order; the newest runs first
    std::deque<uint16_t> suspended;  // events waiting for VI_HNDLR
};

struct QueuedEvent {
    ViEventType type;
    uint16_t status_id;
};

// The buffers of formatted I/O.
struct FormattedBuffers {
    std::string read;           // bytes taken from the device, not yet scanned
    size_t read_pos = 0;
    bool read_end = false;      // the message ended with the last byte of `read`
    std::string write;          // formatted bytes not yet sent
    ViUInt32 read_size = 4096, write_size = 4096;
    ViUInt16 read_mode = VI_FLUSH_DISABLE, write_mode = VI_FLUSH_WHEN_FULL;
};

// A mapped window on the A16 space. The address handed out lies in a
// reserved page that nothing can read or write directly (VI_ATTR_WIN_ACCESS
// says VI_USE_OPERS): viPeek and viPoke translate it back to an offset.
struct Window {
    bool mapped = false;
    ViBusAddress base = 0;
    ViBusSize size = 0;
    void* page = nullptr;  // address of offset 0
};

struct Object {
    Kind kind = Kind::rm;
    ViObject self = VI_NULL;
    ViObject parent = VI_NULL;       // the RM of a session or find list; the session of an event
    std::unordered_set<ViObject> children;  // of an RM: its sessions and find lists
    Instrument* inst = nullptr;      // instrument sessions
    ViUInt32 timeout_ms = 2000;
    ViUInt32 max_queue = 50;
    bool send_end = true;
    bool ever_enabled = false;       // the queue length is fixed from the first enable on
    bool overflowed = false;         // events were dropped since the last one handed out
    std::deque<QueuedEvent> queue;
    EventMechanisms sigp, srq;
    ViUInt64 user_data = 0;

    ViUInt8 termchar = '\n';
    bool termchar_en = false;
    bool suppress_end = false;
    bool dma_allowed = false;
    ViUInt16 io_protocol = VI_PROT_NORMAL;
    ViInt32 src_increment = 1, dest_increment = 1;
    ViUInt16 src_order = VI_BIG_ENDIAN, dest_order = VI_BIG_ENDIAN, win_order = VI_BIG_ENDIAN;
    ViUInt16 src_priv = VI_DATA_PRIV, dest_priv = VI_DATA_PRIV, win_priv = VI_DATA_PRIV;
    FormattedBuffers buffers;
    Window window;
    unsigned exclusive_depth = 0, shared_depth = 0;  // nested locks held
    std::string owner;               // of an RM: the program that opened it, "NAME (pid N)"

    std::vector<std::string> found;  // find lists
    size_t next_found = 0;

    ViEventType event_type = 0;      // events
    uint16_t status_id = 0;
};

// What the chassis knows of the call a thread is making.
struct Call {
    bool exclusive = false;                            // `frame` held exclusively
    std::unique_lock<std::mutex>* object_lock = nullptr;  // a shared call's object lock
    std::shared_ptr<Instrument> instrument;            // the instrument addressed, kept while the call sleeps
    bool clock_read = false;
    double now = 0;                                    // real time: the clock, read once per call
    int64_t stamp = 0;                                 // the steady clock (ns) as read then, for the traffic
    uint64_t seq = 0;                                  // with faults armed: the call's number for them
    Call* outer = nullptr;
};

class Chassis {
public:
    static Chassis& instance();

    FrameLock frame;

    // Takes `frame` in the mode the call needs and reads the clock; end_call
    // releases it. The object lock (call.object_lock) is the caller's.
    void begin_call(Call& call, bool chassis_wide);
    void end_call(Call& call);

    // Counts the call and applies an injected failure (true: return
    // `status`); in virtual time, also delivers what the instruments with
    // events enabled have raised.
    bool enter(int op, ViStatus& status);
    // In virtual time, waits (releasing the chassis) until the handlers of
    // the events raised so far have run, so that results do not depend on
    // thread timing. The handler thread itself never waits.
    void settle() {
        if (virtual_time_.load(std::memory_order_relaxed)) wait_for_handlers();
    }

    // VISA operations (the lock is held; the waiting ones release it while they sleep).
    ViStatus open_default_rm(ViPSession vi);
    ViStatus open(std::unique_lock<std::mutex>& lock, ViSession rm, ViConstRsrc name, ViAccessMode mode,
                  ViUInt32 timeout, ViPSession vi);
    ViStatus close(ViObject vi);
    ViStatus parse_rsrc(ViSession rm, ViConstRsrc name, ViUInt16* intf_type, ViUInt16* intf_num, ViChar* rsrc_class,
                        ViChar* expanded, ViChar* alias);
    ViStatus set_attribute(ViObject vi, ViAttr attr, ViAttrState value);
    ViStatus get_attribute(ViObject vi, ViAttr attr, void* value);
    ViStatus find_rsrc(ViSession rm, ViConstString expr, ViPFindList list, ViPUInt32 count, ViChar desc[]);
    ViStatus find_next(ViFindList list, ViChar desc[]);

    ViStatus write(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 written);
    ViStatus read(std::unique_lock<std::mutex>& lock, ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 received);
    ViStatus clear(ViSession vi);
    ViStatus read_stb(ViSession vi, ViPUInt16 status);
    ViStatus assert_trigger(ViSession vi, ViUInt16 protocol);
    ViStatus flush(std::unique_lock<std::mutex>& lock, ViSession vi, ViUInt16 mask);
    ViStatus set_buf(ViSession vi, ViUInt16 mask, ViUInt32 size);

    ViStatus buf_write(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 written);
    ViStatus buf_read(std::unique_lock<std::mutex>& lock, ViSession vi, ViPBuf buf, ViUInt32 count,
                      ViPUInt32 received);
    ViStatus printf(ViSession vi, ViConstString format, va_list* args);
    ViStatus sprintf(ViSession vi, ViPBuf buf, ViConstString format, va_list* args);
    ViStatus scanf(std::unique_lock<std::mutex>& lock, ViSession vi, ViConstString format, va_list* args);
    ViStatus sscanf(ViSession vi, ViConstBuf buf, ViConstString format, va_list* args);
    ViStatus queryf(std::unique_lock<std::mutex>& lock, ViSession vi, ViConstString write_format,
                    ViConstString read_format, va_list* args);

    ViStatus lock(std::unique_lock<std::mutex>& lock, ViSession vi, ViAccessMode type, ViUInt32 timeout,
                  ViConstKeyId requested_key, ViChar* access_key);
    ViStatus unlock(ViSession vi);

    ViStatus in(ViSession vi, ViUInt16 space, ViBusAddress offset, unsigned width, void* value);
    ViStatus out(ViSession vi, ViUInt16 space, ViBusAddress offset, unsigned width, uint64_t value);
    ViStatus move_in(ViSession vi, ViUInt16 space, ViBusAddress offset, unsigned width, ViBusSize length, void* buf);
    ViStatus move_out(ViSession vi, ViUInt16 space, ViBusAddress offset, unsigned width, ViBusSize length,
                      const void* buf);
    ViStatus map_address(ViSession vi, ViUInt16 space, ViBusAddress base, ViBusSize size, ViBoolean access,
                         ViPAddr address);
    ViStatus unmap_address(ViSession vi);
    void peek(ViSession vi, ViAddr address, unsigned width, void* value);
    void poke(ViSession vi, ViAddr address, unsigned width, uint64_t value);

    ViStatus enable_event(ViSession vi, ViEventType type, ViUInt16 mechanism, ViEventFilter context);
    ViStatus disable_event(ViSession vi, ViEventType type, ViUInt16 mechanism);
    ViStatus discard_events(ViSession vi, ViEventType type, ViUInt16 mechanism);
    ViStatus wait_on_event(std::unique_lock<std::mutex>& lock, ViSession vi, ViEventType type, ViUInt32 timeout,
                           ViPEventType out_type, ViPEvent out_event);
    ViStatus install_handler(ViSession vi, ViEventType type, ViHndlr handler, ViAddr user);
    ViStatus uninstall_handler(ViSession vi, ViEventType type, ViHndlr handler, ViAddr user);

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
    // kxsim_replay with the record already read (null: the playback ends).
    ViStatus replay(ViInt16 intf, ViInt16 la, std::shared_ptr<const ReplaySteps> steps, bool loop);
    void clear_faults();
    size_t traffic_count() const { return traffic_.count(); }
    long traffic_bytes(size_t index, char* buf, size_t capacity) const;
    long traffic_resource(size_t index, char* buf, size_t capacity) const;
    void traffic_clear() { traffic_.clear(); }
    void traffic_record(bool on) { traffic_.set_recording(on); }
    long trigger_count(ViInt16 intf, ViInt16 la);
    unsigned long calls(int op) const;
    void calls_clear();
    int open_handles(int kind) const;

    // For the chassis server (sim/server; chassis_hooks.cpp): the resource-manager session an
    // object was opened through (the object itself for one), or VI_NULL when
    // there is no such object; and a description of every open session and
    // lock, one line each, for `kxsim status`.
    ViObject root_of(ViObject h);
    std::string describe_sessions();
    // The program a resource manager belongs to, as KXSIM_ATTR_LOCK_HOLDERS
    // names it; the chassis gives its own process to each new one.
    ViStatus set_owner(ViSession rm, std::string owner);
    static std::string process_label();  // this process, "NAME (pid N)"
    std::string lock_holders(const Instrument& inst);  // KXSIM_ATTR_LOCK_HOLDERS
    // Formatted input scanned by a client of the server: the scan has used
    // `used` more bytes of the read buffer; hands out what is left of it
    // (reading from the device when nothing is and the message goes on), or
    // at `finish` keeps or drops the rest as viScanf does. `first` begins a
    // scan: the session and its lock are checked.
    ViStatus scan_step(std::unique_lock<std::mutex>& lock, ViSession vi, bool first, size_t used, bool finish,
                       std::string& out, bool& end);

private:
    Chassis();

    struct CallFault {
        int slot;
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
        std::shared_ptr<const std::string> reply;  // shared with the instruments that hand it out
        unsigned remaining;  // 0: until faults are cleared
    };
    struct HandlerCall {
        ViSession vi;
        ViEventType type;
        uint16_t status_id;
    };

    // chassis.cpp
    static Call* current();  // the calling thread's call, or null
    void apply(ChassisConfig config);
    double clock_now() const;
    void read_clock(Call& call) const;
    // Exclusive calls: every instrument with events enabled and the one the
    // call addresses, up to now(); shared calls: the addressed one only.
    void sync();
    void bring_up_to_date(Instrument& inst);
    void sleep_until(std::unique_lock<std::mutex>& lock, double until);
    void wake(Instrument& inst);  // the threads sleeping on it
    void wake_all();
    Instrument* instrument_at(ViInt16 intf, ViInt16 la);
    void reset_transfer(Instrument& inst);
    void power_cycle(Instrument& inst);
    void rearm_faults();
    // Recordings played back: starts one, and carries a module through the
    // steps due up to t, collecting the recorded interrupts.
    void start_replay(Instrument& inst, std::shared_ptr<const ReplaySteps> steps, bool loop, double t);
    void run_replay(Instrument& inst, double t, std::vector<Interrupt>& raised);
    double next_replay_time(const Instrument& inst) const;
    // Faults of the description's `at` lines that are due, applied in an
    // exclusive call.
    bool schedule_due() const;
    void run_schedule();
    // handles.cpp
    // A handle's object; the first lookup of a call also takes the call's
    // object lock and brings the instrument addressed up to date.
    Object* lookup(ViObject h);
    Object* find_object(ViObject h);  // without either
    void attach(Object& o);
    void rewatch(Instrument& inst);
    ViStatus session_of(ViSession vi, Object*& o);
    ViObject add_object(Object o);
    void erase_object(ViObject h);
    // locks.cpp
    ViStatus io_session(ViSession vi, Object*& o);
    void release_locks(Object& o);
    // message_io.cpp
    void send(Instrument& inst, std::string_view bytes, bool end);
    void end_of_message(Instrument& inst);
    size_t take_reply(const Object& o, ViPBuf buf, size_t capacity, bool& end, bool& term, bool& tried_empty);
    bool reply_waiting(const Instrument& inst) const;
    uint16_t response_register(const Instrument& inst) const;
    // formatted_io.cpp
    void buffer_output(Object& o, const char* bytes, size_t n);
    void flush_write_buffer(Object& o);
    // registers.cpp
    uint16_t read_register(const Instrument& inst, unsigned offset) const;
    void write_register(Instrument& inst, unsigned offset, uint16_t value);
    uint64_t read_bus(const Instrument& inst, unsigned offset, unsigned width) const;
    void write_bus(Instrument& inst, unsigned offset, unsigned width, uint64_t value);
    void unmap_window(Object& o);
    // events.cpp
    void deliver(Instrument& inst, uint16_t status_id);
    void deliver_one(Object& o, EventMechanisms& m, ViEventType type, uint16_t status_id);
    double next_signal_time(const Instrument& inst) const;
    void start_handler_thread();
    void queue_handler_call(ViSession vi, ViEventType type, uint16_t status_id);
    void wait_for_handlers();
    void poke_handlers();
    void run_handlers();
    void run_handler_call(const HandlerCall& call);
    void watch_handled(bool& waiting, double& span, bool& virtual_time);

    std::vector<std::shared_ptr<Instrument>> instruments_;
    std::unordered_map<uint64_t, Instrument*> by_address_;  // (type, interface, la)
    std::unordered_map<uint32_t, Instrument*> first_at_;    // (interface, la): the first in description order
    std::unordered_map<ViObject, Object> objects_;          // changed only by exclusive calls
    std::mutex misc_mutex_;                                 // resource managers, find lists, events
    mutable std::mutex events_mutex_;
    std::unordered_map<ViObject, Object> events_;           // event handles, made by shared calls too
    std::atomic<ViObject> next_handle_{0x1000};  // never reused, not even across chassis loads
    std::atomic<unsigned long> next_key_{1};     // generated access keys
    std::mutex watch_mutex_;
    std::vector<Instrument*> watched_, handled_;  // instruments with events or handlers enabled
    std::vector<Instrument*> watch_scratch_;

    std::chrono::steady_clock::time_point start_;
    std::atomic<bool> virtual_time_{false};
    double virtual_now_ = 0;
    double real_offset_ = 0;

    // Faults. Armed: the lists shared calls consume are not empty, and
    // they are then read and changed under faults_mutex_.
    std::mutex faults_mutex_;
    std::atomic<bool> faults_armed_{false}, forced_armed_{false};
    std::vector<CallFault> call_faults_;
    std::vector<AttrFault> attr_faults_;  // changed only by exclusive calls
    std::vector<ShortWrite> short_writes_;
    std::vector<ForcedReply> forced_replies_;
    uint64_t fault_seq_[kOpSlots] = {};  // calls counted while faults are armed, for "the nth call from now"
    CallCounter calls_;                  // calls since the last clear
    // The description's `at` lines, at absolute times, the next one first;
    // changed only in exclusive calls. next_scheduled_ is the first's time
    // (infinity: none), read by every call.
    std::vector<ScheduledFault> schedule_;
    size_t schedule_next_ = 0;
    std::atomic<double> next_scheduled_{std::numeric_limits<double>::infinity()};
    Traffic traffic_;

    // Handlers run on one library thread, started with the first call.
    std::mutex hm_;
    std::deque<HandlerCall> handler_calls_;
    uint64_t handlers_queued_ = 0, handlers_done_ = 0, handler_gen_ = 0;
    bool handler_thread_started_ = false;
    std::thread::id handler_thread_;
    std::condition_variable handlers_changed_;
};

// A call in progress on the calling thread: `frame` taken in the right mode,
// and the object lock, taken at the first handle lookup and released first.
class CallScope {
public:
    CallScope(Chassis& chassis, bool chassis_wide) : chassis_(chassis) {
        call_.object_lock = &lock_;
        chassis_.begin_call(call_, chassis_wide);
    }
    ~CallScope() {
        if (lock_.owns_lock()) lock_.unlock();
        chassis_.end_call(call_);
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
    std::unique_lock<std::mutex>& lock() { return lock_; }

private:
    Chassis& chassis_;
    Call call_;
    std::unique_lock<std::mutex> lock_;
};

}  // namespace kxsim
