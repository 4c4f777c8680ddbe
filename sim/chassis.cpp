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

namespace {
// The directory of a file's path, for the relative paths inside it.
std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : slash == 0 ? std::string("/") : path.substr(0, slash);
}
}  // namespace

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
        if (config && load_replays(*config, directory_of(path), error) != VI_SUCCESS) config.reset();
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

// A fault of the description is due in real time (in virtual time every
// call is exclusive and looks for itself).
bool Chassis::schedule_due() const {
    const double next = next_scheduled_.load(std::memory_order_relaxed);
    return next != kInfinity && !virtual_time_.load(std::memory_order_relaxed) && next <= clock_now();
}

void Chassis::begin_call(Call& call, bool chassis_wide) {
    // A call that finds a scheduled fault due holds the chassis exclusively
    // to inject it, and the call itself then meets it.
    bool exclusive = chassis_wide || schedule_due();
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
    if (exclusive && next_scheduled_.load(std::memory_order_relaxed) <= now()) run_schedule();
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
    if (inst.replay.steps) run_replay(inst, t, raised);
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
    if (!std::is_sorted(raised.begin(), raised.end(),
                        [](const Interrupt& a, const Interrupt& b) { return a.time < b.time; }))
        std::stable_sort(raised.begin(), raised.end(),
                         [](const Interrupt& a, const Interrupt& b) { return a.time < b.time; });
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
                if (ic.replay_steps) start_replay(*inst, ic.replay_steps, ic.replay_loop, t);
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
        inst->config.replay_steps.reset();  // the playback holds them
    }
    // The `at` lines from now on; a signal goes straight to its module's
    // list, at its exact time.
    schedule_.clear();
    schedule_next_ = 0;
    for (ScheduledFault f : config.schedule) {
        f.at += t;
        if (f.action == ScheduledFault::Action::signal) {
            auto it = by_address_.find(address_key(f.type, f.intf, f.la));
            if (it == by_address_.end()) continue;
            std::vector<Interrupt>& list = it->second->scheduled;
            auto later = std::upper_bound(list.begin(), list.end(), f.at,
                                          [](double at, const Interrupt& irq) { return at < irq.time; });
            list.insert(later, Interrupt{f.at, static_cast<uint16_t>(f.value)});
            continue;
        }
        schedule_.push_back(f);
    }
    next_scheduled_.store(schedule_.empty() ? kInfinity : schedule_.front().at, std::memory_order_relaxed);
}

void Chassis::run_schedule() {
    using Action = ScheduledFault::Action;
    const double t = now();
    while (schedule_next_ < schedule_.size() && schedule_[schedule_next_].at <= t) {
        const ScheduledFault& f = schedule_[schedule_next_++];
        Instrument* inst = nullptr;
        if (f.on_instrument) {
            auto it = by_address_.find(address_key(f.type, f.intf, f.la));
            if (it == by_address_.end()) continue;
            inst = it->second;
        }
        switch (f.action) {
            case Action::fail: fail_call(f.op, f.nth, f.status); break;
            case Action::short_write: short_write(f.nth, static_cast<ViUInt32>(f.value)); break;
            case Action::clear_faults: clear_faults(); break;
            case Action::stick_response: inst->stuck_response = static_cast<int>(f.value); break;
            case Action::raise_esr:
                bring_up_to_date(*inst);
                inst->device->raise_esr(static_cast<uint8_t>(f.value));
                wake(*inst);
                break;
            case Action::self_test:
                inst->device->kx720()->fail_self_test(f.value != 0);
                inst->self_test_failed = f.value != 0;
                break;
            case Action::power_cycle: power_cycle(*inst); break;
            case Action::signal: break;  // placed in the module's list at load
        }
    }
    next_scheduled_.store(schedule_next_ < schedule_.size() ? schedule_[schedule_next_].at : kInfinity,
                          std::memory_order_relaxed);
}

// ---- Recordings played back ---------------------------------------------------

void Chassis::start_replay(Instrument& inst, std::shared_ptr<const ReplaySteps> steps, bool loop, double t) {
    Instrument::Replay& r = inst.replay;
    r = {};
    Kx720* kx = inst.device->kx720();
    if (!steps || steps->empty()) {
        kx->set_replaying(false, t);
        return;
    }
    r.steps = std::move(steps);
    r.start = t;
    // A pass ends a microsecond after its last interrupt, as the VCD's
    // closing step does.
    r.period = loop ? r.steps->back().at + 1e-6 : 0;
    kx->set_replaying(true, t);
}

// Each step due: the module carried up to it, its raw inputs set to the
// recorded word, and the recorded interrupt sent (with this module's logical
// address) when the module's interrupts can reach the bus.
void Chassis::run_replay(Instrument& inst, double t, std::vector<Interrupt>& raised) {
    Instrument::Replay& r = inst.replay;
    Kx720* kx = inst.device->kx720();
    while (r.steps) {
        const ReplayStep& step = (*r.steps)[r.next];
        const double at = r.start + r.pass_start + step.at;
        if (at > t) break;
        if (inst.watched)
            inst.device->advance(at, raised);
        else
            inst.device->catch_up(at);
        kx->replay_raw(step.raw, step.conditioned, at);
        if (inst.watched && kx->interrupts_enabled())
            raised.push_back({at, static_cast<uint16_t>((step.status_id & 0xFF00) | inst.config.la)});
        if (++r.next < r.steps->size()) continue;
        if (r.period > 0) {
            r.next = 0;
            r.pass_start += r.period;
        } else {
            r.steps.reset();  // the inputs hold the last word
            kx->set_replaying(false, at);
        }
    }
}

double Chassis::next_replay_time(const Instrument& inst) const {
    const Instrument::Replay& r = inst.replay;
    if (!r.steps || !inst.device->kx720()->interrupts_enabled()) return kInfinity;
    return r.start + r.pass_start + (*r.steps)[r.next].at;
}

ViStatus Chassis::replay(ViInt16 intf, ViInt16 la, std::shared_ptr<const ReplaySteps> steps, bool loop) {
    Instrument* inst = instrument_at(intf, la);
    if (!inst) return VI_ERROR_RSRC_NFOUND;
    if (!inst->device->kx720()) return VI_ERROR_NSUP_OPER;
    bring_up_to_date(*inst);
    start_replay(*inst, std::move(steps), loop, now());
    wake(*inst);
    return VI_SUCCESS;
}

ViStatus Chassis::load(const char* text, size_t length, const std::string& source) {
    std::string error;
    std::optional<ChassisConfig> config =
        text ? parse_chassis(std::string_view(text, length), error) : parse_chassis(kDefaultChassisText, error);
    if (!config) {
        std::fprintf(stderr, "kxsim: %s: %s\n", source.c_str(), error.c_str());
        return VI_ERROR_INV_PARAMETER;
    }
    // Recordings named relative to a chassis file are beside it; the source
    // of a file is its absolute path.
    if (ViStatus st = load_replays(*config, source.rfind('/', 0) == 0 ? directory_of(source) : "", error);
        st != VI_SUCCESS) {
        std::fprintf(stderr, "kxsim: %s: %s\n", source.c_str(), error.c_str());
        return st == VI_ERROR_FILE_ACCESS || st == VI_ERROR_FILE_IO ? st : VI_ERROR_INV_PARAMETER;
    }
    apply(std::move(*config));
    return VI_SUCCESS;
}


ViStatus Chassis::power_cycle(ViInt16 intf, ViInt16 la) {
    Instrument* inst = instrument_at(intf, la);
    if (!inst) return VI_ERROR_RSRC_NFOUND;
    power_cycle(*inst);
    return VI_SUCCESS;
}

void Chassis::power_cycle(Instrument& inst) {
    bring_up_to_date(inst);
    inst.device->power_cycle(now());
    reset_transfer(inst);
    std::fill(std::begin(inst.device_registers), std::end(inst.device_registers), 0xFFFF);
    wake(inst);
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
    if (inst->replay.steps) start_replay(*inst, nullptr, false, now());  // a stimulus ends a playback
    inst->device->kx720()->set_stimulus(channel, s, now());
    wake(*inst);
    return VI_SUCCESS;
}

}  // namespace kxsim
