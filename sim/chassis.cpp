// The chassis itself: start-up, loading a description, time, and bringing
// every module up to the present.
#include "chassis.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "chassis_util.h"
#include "module/thread_scratch.h"

namespace kxsim {

// ---- Set-up and time ----------------------------------------------------------

Chassis& Chassis::instance() {
    static Chassis* chassis = new Chassis();  // never freed: sessions may be closed during exit
    return *chassis;
}

Chassis::Chassis() : start_(std::chrono::steady_clock::now()) {
    const char* path = std::getenv("KXSIM_CHASSIS");
    std::string error;
    if (path && *path) {
        std::string text;
        std::optional<ChassisConfig> config;
        if (read_chassis_file(path, text, error) == VI_SUCCESS) config = parse_chassis(text, error);
        if (config) {
            apply(std::move(*config));
            return;
        }
        std::fprintf(stderr, "kxsim: KXSIM_CHASSIS=%s: %s; using an empty chassis (no instruments)\n", path,
                     error.c_str());
        apply(ChassisConfig{});
        return;
    }
    apply(*parse_chassis(kDefaultChassisText, error));
}

namespace {
thread_local Call* current_call = nullptr;
}  // namespace

Call* Chassis::current() { return current_call; }

double Chassis::clock_now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count() + real_offset_;
}

// The one clock reading of a call (again after each sleep). A call on an
// instrument reads it once it holds the instrument's lock, so that calls on
// one instrument read the clock in the order they reach it (the traffic
// record orders writes by these readings).
void Chassis::read_clock(Call& call) const {
    call.clock_read = true;
    const auto t = std::chrono::steady_clock::now();
    call.stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    if (!virtual_time_.load(std::memory_order_relaxed))
        call.now = std::chrono::duration<double>(t - start_).count() + real_offset_;
}

// Within a call in real time the clock as the call read it (once, and again
// after each sleep), so that one call sees one moment.
double Chassis::now() const {
    if (virtual_time_.load(std::memory_order_relaxed)) return virtual_now_;
    if (Call* call = current_call) {
        if (!call->clock_read) read_clock(*call);
        return call->now;
    }
    return clock_now();
}

void Chassis::begin_call(Call& call, bool chassis_wide) {
    bool exclusive = chassis_wide;
    if (!exclusive) {
        frame.lock_shared();
        // Virtual time runs one call after another.
        if (virtual_time_.load(std::memory_order_relaxed)) {
            frame.unlock_shared();
            exclusive = true;
        }
    }
    if (exclusive) frame.lock();
    call.exclusive = exclusive;
    call.clock_read = false;  // read at the first lookup, or when first asked
    call.outer = current_call;
    current_call = &call;
}

void Chassis::end_call(Call& call) {
    current_call = call.outer;
    call.instrument.reset();
    if (call.exclusive)
        frame.unlock();
    else
        frame.unlock_shared();
}

void Chassis::use_virtual_time(bool on) {
    if (on == virtual_time_) return;
    double t = now();
    virtual_time_ = on;
    if (on)
        virtual_now_ = t;
    else
        real_offset_ = t - std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (Call* call = current_call) {
        call->now = t;
        call->clock_read = true;
    }
    wake_all();
    poke_handlers();  // the handler thread watches the clock only in real time
}

void Chassis::advance(double seconds) {
    if (!virtual_time_ || !(seconds > 0) || !std::isfinite(seconds)) return;
    virtual_now_ += seconds;
    sync();
    wake_all();
}

void Chassis::sync() {
    Call* call = current_call;
    if (call && call->exclusive) {
        // The list may change while events are delivered (never in an
        // exclusive call, but the copy costs little).
        {
            std::lock_guard<std::mutex> g(watch_mutex_);
            watch_scratch_ = watched_;
        }
        for (Instrument* inst : watch_scratch_) bring_up_to_date(*inst);
    }
    if (call && call->instrument) bring_up_to_date(*call->instrument);
}

// The instrument's module moves on to now(); what it raised meanwhile, and
// the signals due, go to the sessions that receive events. Nobody receives
// them while no session has events enabled, and the module then only
// carries its registers forward.
void Chassis::bring_up_to_date(Instrument& inst) {
    const double t = now();
    std::vector<Interrupt> fallback;
    std::vector<Interrupt>& raised = ThreadScratch<std::vector<Interrupt>>::get(fallback);
    raised.clear();
    if (inst.watched)
        inst.device->advance(t, raised);
    else
        inst.device->catch_up(t);
    if (!inst.scheduled.empty()) {
        auto due = std::find_if(inst.scheduled.begin(), inst.scheduled.end(),
                                [t](const Interrupt& irq) { return irq.time > t; });
        if (due != inst.scheduled.begin()) {
            if (inst.watched) {
                raised.insert(raised.end(), inst.scheduled.begin(), due);
                std::stable_sort(raised.begin(), raised.end(),
                                 [](const Interrupt& a, const Interrupt& b) { return a.time < b.time; });
            }
            inst.scheduled.erase(inst.scheduled.begin(), due);
        }
    }
    if (raised.empty()) return;
    for (const Interrupt& irq : raised) deliver(inst, irq.status_id);
    wake(inst);
}

void Chassis::wake(Instrument& inst) {
    const Call* call = current_call;
    // A shared call holds the lock of its own instrument; anyone else takes
    // it for an instant, so that a thread between its last look and its
    // sleep cannot miss the notification.
    bool held = call && !call->exclusive && call->object_lock && call->object_lock->owns_lock() &&
                call->object_lock->mutex() == &inst.mutex;
    if (!held) std::lock_guard<std::mutex> g(inst.mutex);
    inst.changed.notify_all();
    // In real time the handler thread times its next look by the moment the
    // next interrupt is due; a change may have brought that moment forward.
    if (inst.handled && !virtual_time_.load(std::memory_order_relaxed)) poke_handlers();
}

void Chassis::wake_all() {
    for (auto& inst : instruments_) wake(*inst);
}

void Chassis::sleep_until(std::unique_lock<std::mutex>& lock, double until) {
    Call& call = *current_call;
    std::shared_ptr<Instrument> inst = call.instrument;
    // Wake at least once a second, so that nothing missed can stall a waiter,
    // and sleep at least a millisecond, so that a wait never spins.
    const auto span = std::chrono::duration<double>(std::clamp(until - now(), 0.001, 1.0));
    if (call.exclusive || !inst || !lock.owns_lock() || lock.mutex() != &inst->mutex) {
        // The instrument's lock is taken before the chassis is let go, so
        // that a change made as soon as it is cannot be missed.
        if (lock.owns_lock()) lock.unlock();
        std::unique_lock<std::mutex> own;
        if (inst) own = std::unique_lock<std::mutex>(inst->mutex);
        if (call.exclusive)
            frame.unlock();
        else
            frame.unlock_shared();
        if (inst) {
            inst->changed.wait_for(own, span);
            own.unlock();
        } else {
            std::this_thread::sleep_for(span);
        }
        if (call.exclusive) {
            frame.lock();
        } else {
            frame.lock_shared();
            if (inst) lock = std::unique_lock<std::mutex>(inst->mutex);
        }
    } else {
        frame.unlock_shared();
        inst->changed.wait_for(lock, span);
        lock.unlock();
        frame.lock_shared();
        lock.lock();
    }
    if (!call.exclusive && virtual_time_.load(std::memory_order_relaxed)) {
        // Virtual time came on meanwhile: the call goes on alone.
        lock.unlock();
        frame.unlock_shared();
        frame.lock();
        call.exclusive = true;
    }
    read_clock(call);
}

bool Chassis::enter(int op, ViStatus& status) {
    const int slot = op_slot(op);
    calls_.count(static_cast<size_t>(slot));
    if (faults_armed_.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> g(faults_mutex_);
        uint64_t seq = ++fault_seq_[slot];
        if (current_call) current_call->seq = seq;
        bool failed = false;
        for (auto it = call_faults_.begin(); it != call_faults_.end();) {
            if (it->slot == slot && it->at == seq) {
                if (!failed) status = it->status;
                failed = true;
                it = call_faults_.erase(it);
            } else {
                ++it;
            }
        }
        rearm_faults();
        if (failed) return true;
    }
    if (current_call && current_call->exclusive && virtual_time_.load(std::memory_order_relaxed)) sync();
    return false;
}

// Called with faults_mutex_ held or in an exclusive call.
void Chassis::rearm_faults() {
    faults_armed_.store(!call_faults_.empty() || !short_writes_.empty(), std::memory_order_release);
    forced_armed_.store(!forced_replies_.empty(), std::memory_order_release);
}

// ---- Chassis loading ----------------------------------------------------------

namespace {

// The manufacturer and model fields of an identification text.
void split_identification(std::string_view idn, std::string& manufacturer, std::string& model) {
    size_t comma = idn.find(',');
    manufacturer = std::string(idn.substr(0, comma));
    if (comma == std::string_view::npos) return;
    std::string_view rest = idn.substr(comma + 1);
    model = std::string(rest.substr(0, rest.find(',')));
}

}  // namespace

void Chassis::apply(ChassisConfig config) {
    for (auto& [handle, o] : objects_) unmap_window(o);
    objects_.clear();  // handler calls still queued find their session gone and are skipped
    {
        std::lock_guard<std::mutex> g(events_mutex_);
        events_.clear();
    }
    {
        std::lock_guard<std::mutex> g(watch_mutex_);
        watched_.clear();
        handled_.clear();
    }
    call_faults_.clear();
    attr_faults_.clear();
    short_writes_.clear();
    forced_replies_.clear();
    rearm_faults();
    traffic_.clear();
    calls_.clear();
    // Threads sleeping on the old instruments wake, find their sessions
    // gone and return; they keep the instrument alive until then.
    wake_all();

    std::vector<std::shared_ptr<Instrument>> built;
    double t = now();
    for (const InterfaceConfig& intf : config.interfaces) {
        for (const InstrumentConfig& ic : intf.instruments) {
            auto inst = std::make_shared<Instrument>();
            inst->type = intf.type;
            inst->intf = intf.number;
            inst->config = ic;
            inst->index = static_cast<uint32_t>(built.size());
            inst->name = (intf.type == InterfaceType::gpib_vxi ? "GPIB-VXI" : "VXI") + std::to_string(intf.number) +
                         "::" + std::to_string(ic.la) + "::INSTR";
            if (ic.is_kx720) {
                inst->device = make_kx720(ic.la, ic.idn);
                if (ic.register_interface) {
                    // Stored earlier, in force since this power-on.
                    inst->device->write("INHOUSE:PSEUDO 1", true, t);
                    inst->device->power_cycle(t);
                }
                for (int ch = 1; ch <= 16; ++ch) inst->device->kx720()->set_stimulus(ch, ic.inputs[ch - 1], t);
                for (const std::string& message : ic.setup) inst->device->write(message, true, t);
                // Replies to queries among them are not kept for a client.
                if (!ic.setup.empty()) inst->device->device_clear();
            } else {
                inst->device = make_generic_device(ic.la, ic.idn);
            }
            split_identification(ic.is_kx720 && ic.idn.empty() ? "KX Instruments,KX720" : ic.idn,
                                 inst->manufacturer_name, inst->model_name);
            std::fill(std::begin(inst->device_registers), std::end(inst->device_registers), 0xFFFF);
            built.push_back(std::move(inst));
        }
    }
    instruments_ = std::move(built);
    by_address_.clear();
    first_at_.clear();
    for (auto& inst : instruments_) {
        by_address_.emplace(address_key(inst->type, inst->intf, inst->config.la), inst.get());
        first_at_.emplace(static_cast<uint32_t>(inst->intf) << 16 | inst->config.la, inst.get());
    }
}

ViStatus Chassis::load(const char* text, size_t length, const std::string& source) {
    std::string error;
    std::optional<ChassisConfig> config =
        text ? parse_chassis(std::string_view(text, length), error) : parse_chassis(kDefaultChassisText, error);
    if (!config) {
        std::fprintf(stderr, "kxsim: %s: %s\n", source.c_str(), error.c_str());
        return VI_ERROR_INV_PARAMETER;
    }
    apply(std::move(*config));
    return VI_SUCCESS;
}


ViStatus Chassis::power_cycle(ViInt16 intf, ViInt16 la) {
    Instrument* inst = instrument_at(intf, la);
    if (!inst) return VI_ERROR_RSRC_NFOUND;
    bring_up_to_date(*inst);
    inst->device->power_cycle(now());
    reset_transfer(*inst);
    std::fill(std::begin(inst->device_registers), std::end(inst->device_registers), 0xFFFF);
    wake(*inst);
    return VI_SUCCESS;
}

// Whatever the chassis holds of a message in either direction is dropped.
void Chassis::reset_transfer(Instrument& inst) {
    inst.message.clear();
    inst.message_overflow = false;
    inst.forced_active = false;
    inst.held.clear();
    inst.held_pos = 0;
    inst.held_end = false;
}

ViStatus Chassis::set_input(ViInt16 intf, ViInt16 la, ViInt16 channel, int waveform, double offset, double amplitude,
                            double period) {
    Instrument* inst = instrument_at(intf, la);
    if (!inst) return VI_ERROR_RSRC_NFOUND;
    if (!inst->device->kx720()) return VI_ERROR_NSUP_OPER;
    if (channel < 1 || channel > 16 || waveform < KXSIM_CONSTANT || waveform > KXSIM_RAMP || !std::isfinite(offset) ||
        !std::isfinite(amplitude) || amplitude < 0 || (waveform != KXSIM_CONSTANT && !(period > 0 && period <= 1e6)))
        return VI_ERROR_INV_PARAMETER;
    Stimulus s;
    s.waveform = static_cast<Waveform>(waveform);
    s.offset = offset;
    s.amplitude = waveform == KXSIM_CONSTANT ? 0.0 : amplitude;
    s.period = waveform == KXSIM_CONSTANT ? 1.0 : period;
    bring_up_to_date(*inst);
    inst->device->kx720()->set_stimulus(channel, s, now());
    wake(*inst);
    return VI_SUCCESS;
}

}  // namespace kxsim
