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

double Chassis::now() const {
    if (virtual_time_) return virtual_now_;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count() + real_offset_;
}

void Chassis::use_virtual_time(bool on) {
    if (on == virtual_time_) return;
    double t = now();
    virtual_time_ = on;
    if (on)
        virtual_now_ = t;
    else
        real_offset_ = t - std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    changed_.notify_all();
    handlers_changed_.notify_all();  // the handler thread watches the clock only in real time
}

void Chassis::advance(double seconds) {
    if (!virtual_time_ || !(seconds > 0) || !std::isfinite(seconds)) return;
    virtual_now_ += seconds;
    sync();
    changed_.notify_all();
}

void Chassis::sync() {
    double t = now();
    bool any = false;
    for (auto& inst : instruments_) {
        raised_.clear();
        inst->device->advance(t, raised_);
        auto due = std::find_if(inst->scheduled.begin(), inst->scheduled.end(),
                                [t](const Interrupt& irq) { return irq.time > t; });
        if (due != inst->scheduled.begin()) {
            raised_.insert(raised_.end(), inst->scheduled.begin(), due);
            inst->scheduled.erase(inst->scheduled.begin(), due);
            std::stable_sort(raised_.begin(), raised_.end(),
                             [](const Interrupt& a, const Interrupt& b) { return a.time < b.time; });
        }
        for (const Interrupt& irq : raised_) deliver(*inst, irq.status_id);
        any = any || !raised_.empty();
    }
    if (any) changed_.notify_all();
}

void Chassis::sleep_until(std::unique_lock<std::mutex>& lock, double until) {
    // Wake at least once a second, so that nothing missed can stall a waiter,
    // and sleep at least a millisecond, so that a wait never spins.
    double span = std::clamp(until - now(), 0.001, 1.0);
    changed_.wait_for(lock, std::chrono::duration<double>(span));
}

bool Chassis::enter(int op, ViStatus& status) {
    const int slot = op_slot(op);
    ++calls_[slot];
    uint64_t seq = ++op_seq_[slot];
    bool failed = false;
    if (!call_faults_.empty()) {
        for (auto it = call_faults_.begin(); it != call_faults_.end();) {
            if (it->slot == slot && it->at == seq) {
                if (!failed) status = it->status;
                failed = true;
                it = call_faults_.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (failed) return true;
    sync();
    return false;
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
    call_faults_.clear();
    attr_faults_.clear();
    short_writes_.clear();
    forced_replies_.clear();
    traffic_.clear();
    std::fill(std::begin(calls_), std::end(calls_), 0);

    std::vector<std::unique_ptr<Instrument>> built;
    double t = now();
    for (const InterfaceConfig& intf : config.interfaces) {
        for (const InstrumentConfig& ic : intf.instruments) {
            auto inst = std::make_unique<Instrument>();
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
    changed_.notify_all();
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
    inst->device->power_cycle(now());
    reset_transfer(*inst);
    std::fill(std::begin(inst->device_registers), std::end(inst->device_registers), 0xFFFF);
    changed_.notify_all();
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
    inst->device->kx720()->set_stimulus(channel, s, now());
    changed_.notify_all();
    return VI_SUCCESS;
}

}  // namespace kxsim
