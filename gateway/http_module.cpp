#include "http_module.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Kxcmp.h"
#include "gateway_internal.h"

namespace gw {
namespace {

// The front-panel build's transfer timeout, which the monitor's session
// uses as the Qt panel's does.
constexpr ViUInt32 kTimeoutMs = 5000;
// Room in the session's event queue: what arrives while a round of
// exchanges runs waits there.
constexpr ViUInt32 kQueueLength = 65536;
// How long one wait on the queue lasts before the monitor looks at its
// writes and its stop flag.
constexpr ViUInt32 kWaitSliceMs = 50;
// Interrupts taken from the queue before their registers are read once for
// all of them: a fast module is read as often as the exchanges allow, and
// none of its interrupts is left out of the record.
constexpr std::size_t kBatch = 4096;
// A batch also ends after this long, so that a module interrupting faster
// than the queue can be emptied still reaches the pages at display rate.
constexpr double kBatchSeconds = 0.015;
// How long a round waits for another client's device lock.
constexpr std::uint32_t kLockWaitMs = 2000;
// Between attempts to reach a module that does not answer.
constexpr auto kRetry = std::chrono::seconds(1);

std::string idn_line(std::string idn) {
    while (!idn.empty() && (idn.back() == '\n' || idn.back() == '\r')) idn.pop_back();
    return idn;
}

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string status_text(ViSession vi, ViStatus status) {
    ViChar text[256] = {};
    kxcmp_error_message(vi, status, text);
    text[sizeof text - 1] = '\0';
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
    return std::string(text) + " (" + code + ")";
}

const std::string* arg(const WriteRequest& r, const char* name) {
    for (const auto& [key, value] : r.args) {
        if (key == name) return &value;
    }
    return nullptr;
}

// A whole decimal integer in [low, high].
bool int_arg(const WriteRequest& r, const char* name, long low, long high, long* out) {
    const std::string* text = arg(r, name);
    if (text == nullptr || text->empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(text->c_str(), &end, 10);
    if (*end != '\0' || v < low || v > high) return false;
    *out = v;
    return true;
}

bool real_arg(const WriteRequest& r, const char* name, double* out) {
    const std::string* text = arg(r, name);
    if (text == nullptr || text->empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(text->c_str(), &end);
    if (*end != '\0' || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// One round of exchanges and the locks it runs under. The gateway's lock
// table: a write holds the device's entry until the round ends, a read waits
// until no other holder has it. Then the device's I/O lock, so that no other
// client's transfer through the gateway comes between the round's
// exchanges, and an exclusive VISA lock on the monitor's session, so that
// no other program's does.
enum class Round { read, write };
class RoundLock {
public:
    RoundLock(const WebSetup* setup, const Device* device, long holder, ViSession vi, const std::atomic<bool>& stop,
              Round round = Round::read)
        : setup_(setup), holder_(holder), write_(round == Round::write) {
        const auto deadline = Clock::now() + milliseconds(kLockWaitMs);
        if (write_) {
            table_ = !setup->lock || setup->lock(device, holder, kLockWaitMs);
        } else {
            table_ = !setup->wait_unlocked || setup->wait_unlocked(device, kLockWaitMs);
        }
        if (!table_) return;
        io_ = std::unique_lock(device->io, std::defer_lock);
        while (!io_.try_lock_until(std::min(deadline, Clock::now() + kReadSlice))) {
            if (stop.load() || Clock::now() >= deadline) return;
        }
        const ViStatus st = lock_session(vi, VI_EXCLUSIVE_LOCK, VI_NULL, deadline, [&stop] { return stop.load(); });
        if (st >= VI_SUCCESS) {
            module_.adopt(vi);
        } else if (st != VI_ERROR_NSUP_OPER) {
            holders_ = visa::lock_holders(vi);
            if (holders_.empty()) holders_ = "another program";
            io_.unlock();
            return;
        }
        held_ = true;
    }
    ~RoundLock() {
        module_.release();
        if (io_.owns_lock()) io_.unlock();
        if (write_ && table_ && setup_->unlock) setup_->unlock(holder_);
    }
    bool held() const { return held_; }
    // Who keeps the module when another program's lock refused the round;
    // "" when it was another client of the gateway or none.
    const std::string& holders() const { return holders_; }
    // Why the round could not be made.
    std::string refusal() const {
        return holders_.empty() ? "the module is locked by another client" : "the module is in use by " + holders_;
    }

private:
    const WebSetup* setup_;
    long holder_;
    bool write_;
    bool table_ = false;
    bool held_ = false;
    std::unique_lock<FifoLock> io_;
    visa::ExclusiveLock module_;
    std::string holders_;
};

}  // namespace

ModuleMonitor::ModuleMonitor(const Device* device, std::string name, const WebSetup* setup, long lock_holder)
    : device_(device), name_(std::move(name)), setup_(setup), holder_(lock_holder) {}

ModuleMonitor::~ModuleMonitor() { stop(); }

void ModuleMonitor::start() { thread_ = std::thread([this] { run(); }); }

void ModuleMonitor::stop() {
    stop_.store(true);
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

ModuleView ModuleMonitor::view() const {
    std::lock_guard lock(mutex_);
    return view_;
}

std::vector<kxrecord::Entry> ModuleMonitor::entries_after(std::uint64_t after, std::size_t limit,
                                                          std::uint64_t* oldest) const {
    std::lock_guard lock(mutex_);
    *oldest = record_.empty() ? 0 : record_.front().number;
    std::vector<kxrecord::Entry> out;
    if (record_.empty() || record_.back().number <= after) return out;
    // Numbers are consecutive, so the first one wanted is found by index.
    std::size_t first = after < record_.front().number ? 0 : static_cast<std::size_t>(after + 1 - record_.front().number);
    // The newest `limit` when more are waiting: a page that fell behind
    // catches up on the present, and is told what it missed by the numbers.
    if (record_.size() - first > limit) first = record_.size() - limit;
    out.assign(record_.begin() + static_cast<std::ptrdiff_t>(first), record_.end());
    return out;
}

std::vector<kxrecord::Entry> ModuleMonitor::record() const {
    std::lock_guard lock(mutex_);
    return {record_.begin(), record_.end()};
}

void ModuleMonitor::submit(WriteRequest request, std::function<void(std::string)> done) {
    {
        std::lock_guard lock(mutex_);
        writes_.emplace_back(std::move(request), std::move(done));
    }
    wake_.notify_all();
}

void ModuleMonitor::set_identify(bool on) {
    std::lock_guard lock(mutex_);
    if (view_.identify == on) return;
    view_.identify = on;
    publish();
}

void ModuleMonitor::publish() {
    view_.version = version_.load() + 1;
    version_.store(view_.version);
}

bool ModuleMonitor::connect() {
    ViSession rm = VI_NULL;
    ViSession vi = VI_NULL;
    ViStatus st = visa::viOpenDefaultRM(&rm);
    if (st >= VI_SUCCESS) st = visa::viOpen(rm, device_->resource.c_str(), VI_NULL, 0, &vi);
    if (st >= VI_SUCCESS) st = visa::viSetAttribute(vi, VI_ATTR_TMO_VALUE, kTimeoutMs);
    if (st >= VI_SUCCESS) st = visa::viSetAttribute(vi, VI_ATTR_MAX_QUEUE_LENGTH, kQueueLength);
    if (st >= VI_SUCCESS) st = visa::viEnableEvent(vi, VI_EVENT_VXI_SIGP, VI_QUEUE, VI_NULL);
    ViChar idn[1025] = {};
    std::string refusal;
    if (st >= VI_SUCCESS) {
        RoundLock round(setup_, device_, holder_, vi, stop_);
        st = round.held() ? kxcmp_direct_io(vi, "*IDN?", idn) : VI_ERROR_RSRC_LOCKED;
        if (!round.held()) refusal = round.refusal();
    }
    if (st < VI_SUCCESS) {
        const std::string problem =
            "cannot reach " + device_->resource + ": " + (refusal.empty() ? status_text(vi, st) : refusal);
        if (rm != VI_NULL) visa::viClose(rm);  // closes vi too
        std::lock_guard lock(mutex_);
        if (view_.problem != problem || view_.connected) {
            view_.connected = false;
            view_.problem = problem;
            publish();
            log_line("web panel %s: %s", name_.c_str(), problem.c_str());
        }
        return false;
    }
    session_ = rm;
    {
        std::lock_guard lock(mutex_);
        view_.connected = true;
        view_.problem.clear();
        view_.idn = idn;
        publish();
    }
    vi_ = vi;
    read_back();
    log_line("web panel %s: ready, %s (%s)", name_.c_str(), device_->resource.c_str(), idn_line(idn).c_str());
    return true;
}

// Another program's lock that refused a round is logged once, until a
// round is made again: the pages poll, the log should not.
void ModuleMonitor::note_refusal(bool held, const std::string& holders) {
    if (held) {
        refusal_logged_.clear();
        return;
    }
    if (holders.empty() || holders == refusal_logged_) return;
    refusal_logged_ = holders;
    log_line("web panel %s: %s in use by %s; the panel waits", name_.c_str(), device_->resource.c_str(),
             refusal_logged_.c_str());
}

void ModuleMonitor::disconnect(const std::string& problem) {
    if (session_ != VI_NULL) visa::viClose(session_);
    session_ = VI_NULL;
    vi_ = VI_NULL;
    std::lock_guard lock(mutex_);
    view_.connected = false;
    view_.problem = problem;
    publish();
    log_line("web panel %s: %s", name_.c_str(), problem.c_str());
}

// Everything the page shows that only a query tells, read through the
// driver's queries.
void ModuleMonitor::read_back() {
    RoundLock round(setup_, device_, holder_, vi_, stop_);
    note_refusal(round.held(), round.holders());
    if (!round.held()) {
        std::lock_guard lock(mutex_);
        view_.problem = round.refusal() + "; values may be old";
        publish();
        return;
    }
    ModuleView v;
    ViStatus st = VI_SUCCESS;
    for (int k = 0; k < 16 && st >= VI_SUCCESS; ++k) {
        ViUInt16 mask = 0;
        ViReal32 threshold = 0;
        ViInt16 polarity = 0, range = 0;
        st = kxcmp_query_channel_params(vi_, static_cast<ViInt16>(k + 1), &mask, &threshold, &polarity, &range);
        v.channels[k] = {mask, threshold, polarity, range};
    }
    const struct {
        ViInt16 selector;
        int* target;
    } registers[] = {{kxcmp_STB_REG, &v.stb},
                     {kxcmp_SRE_REG, &v.sre},
                     {kxcmp_ESE_REG, &v.ese},
                     {kxcmp_OPER_ENAB_REG, &v.oper_enable},
                     {kxcmp_OPER_COND_REG, &v.oper_condition}};
    for (const auto& r : registers) {
        ViInt32 value = 0;
        if (st >= VI_SUCCESS) st = kxcmp_query_device_status_reg(vi_, r.selector, &value);
        *r.target = value;
    }
    ViUInt16 reg_interface = 0, reg_mask = 0, iack = 0, clear_latch = 0;
    if (st >= VI_SUCCESS) st = kxcmp_query_reg_interface(vi_, &reg_interface, &reg_mask, &iack, &clear_latch);
    ViUInt16 raw = 0, cond = 0;
    if (st >= VI_SUCCESS) st = kxcmp_read_data(vi_, kxcmp_READ_RAW_DATA, &raw);
    if (st >= VI_SUCCESS) st = kxcmp_read_data(vi_, kxcmp_READ_COND_DATA, &cond);
    std::lock_guard lock(mutex_);
    if (st < VI_SUCCESS) {
        view_.problem = "reading the settings failed: " + status_text(vi_, st);
        publish();
        return;
    }
    std::copy(std::begin(v.channels), std::end(v.channels), std::begin(view_.channels));
    view_.stb = v.stb;
    view_.sre = v.sre;
    view_.ese = v.ese;
    view_.oper_enable = v.oper_enable;
    view_.oper_condition = v.oper_condition;
    view_.reg_interface = reg_interface;
    view_.reg_mask = reg_interface ? reg_mask : 0;
    view_.clear_latch = reg_interface ? clear_latch : 0;
    view_.raw = raw;
    view_.conditioned = cond;
    view_.problem.clear();
    publish();
}

// The interrupts waiting in the queue, each into the record with the
// registers read after the last of them.
void ModuleMonitor::take_interrupts() {
    ViEventType type = 0;
    ViEvent event = VI_NULL;
    ViStatus st = visa::viWaitOnEvent(vi_, VI_EVENT_VXI_SIGP, kWaitSliceMs, &type, &event);
    if (st == VI_ERROR_TMO) return;
    if (st < VI_SUCCESS) {
        disconnect("waiting for interrupts failed: " + status_text(vi_, st));
        return;
    }
    std::vector<std::pair<std::uint16_t, double>> taken;
    bool overflowed = false;
    const double taken_from = now_seconds();
    for (;;) {
        overflowed = overflowed || st == VI_WARN_QUEUE_OVERFLOW;
        ViUInt16 status_id = 0;
        visa::viGetAttribute(event, VI_ATTR_SIGP_STATUS_ID, &status_id);
        visa::viClose(event);
        if (kxcmp_IS_INTERRUPT(status_id)) taken.emplace_back(status_id, now_seconds());
        // What is queued already is taken at once; a wait of 0 ends it.
        if (st == VI_SUCCESS || taken.size() >= kBatch || now_seconds() - taken_from > kBatchSeconds) break;
        st = visa::viWaitOnEvent(vi_, VI_EVENT_VXI_SIGP, 0, &type, &event);
        if (st < VI_SUCCESS) break;
    }
    if (overflowed) {
        std::lock_guard lock(mutex_);
        if (!view_.overflowed) log_line("web panel %s: the event queue overflowed: interrupts were lost", name_.c_str());
        view_.overflowed = true;
    }
    if (taken.empty()) return;
    ViUInt16 raw = 0, cond = 0, latched = 0;
    ViInt32 stb = 0;
    ViStatus read = VI_ERROR_RSRC_LOCKED;
    const bool watched = watchers_.load() > 0;
    if (watched) {
        RoundLock round(setup_, device_, holder_, vi_, stop_);
        note_refusal(round.held(), round.holders());
        if (round.held()) {
            read = kxcmp_read_data(vi_, kxcmp_READ_RAW_DATA, &raw);
            if (read >= VI_SUCCESS) read = kxcmp_read_data(vi_, kxcmp_READ_COND_DATA, &cond);
            if (read >= VI_SUCCESS) read = kxcmp_query_latched_reg(vi_, &latched);
            if (read >= VI_SUCCESS) read = kxcmp_query_device_status_reg(vi_, kxcmp_STB_REG, &stb);
        }
    }
    std::lock_guard lock(mutex_);
    if (read < VI_SUCCESS) {
        // The interrupts still count; their registers are the last ones read.
        raw = static_cast<ViUInt16>(view_.raw);
        cond = static_cast<ViUInt16>(view_.conditioned);
        latched = static_cast<ViUInt16>(view_.latched);
        stb = view_.stb;
        if (watched) view_.problem = "reading the registers failed: " + status_text(vi_, read);
    } else if (!view_.problem.empty() && view_.connected) {
        view_.problem.clear();
    }
    if (origin_ < 0) origin_ = taken.front().second;
    for (const auto& [status_id, when] : taken) {
        kxrecord::Entry e;
        e.number = ++view_.interrupts;
        e.seconds = when - origin_;
        e.status_id = status_id;
        e.raw = raw;
        e.conditioned = cond;
        e.latched = latched;
        record_.push_back(e);
        if (record_.size() > kRecordCapacity) record_.pop_front();
    }
    view_.raw = raw;
    view_.conditioned = cond;
    view_.latched = latched;
    view_.stb = stb;
    publish();
}

std::string ModuleMonitor::carry_out(const WriteRequest& r) {
    if (r.action == "read_back") {
        read_back();
        std::lock_guard lock(mutex_);
        return view_.problem;
    }
    ViStatus st = VI_SUCCESS;
    long channel = 0, enabled = 0, polarity = 0, range = 0, sre = 0, ese = 0, oper = 0;
    double threshold = 0;
    const bool channel_ok = r.action == "channel" && int_arg(r, "channel", 1, 16, &channel) &&
                            int_arg(r, "enabled", 0, 1, &enabled) && real_arg(r, "threshold", &threshold) &&
                            int_arg(r, "polarity", 0, 1, &polarity) && int_arg(r, "range", 0, 1, &range);
    const bool masks_ok = r.action == "masks" && int_arg(r, "sre", 0, 255, &sre) && int_arg(r, "ese", 0, 255, &ese) &&
                          int_arg(r, "oper", 0, 255, &oper);
    const bool known = channel_ok || masks_ok || r.action == "enable_all" || r.action == "disable_all" ||
                       r.action == "reset" || r.action == "clear_latch";
    if (!known) return "bad request: unknown action or arguments";
    {
        RoundLock round(setup_, device_, holder_, vi_, stop_, Round::write);
        note_refusal(round.held(), round.holders());
        if (!round.held()) return round.refusal();
        if (channel_ok) {
            const ViInt16 list[] = {static_cast<ViInt16>(channel)};
            const ViReal32 thresholds[] = {static_cast<ViReal32>(threshold)};
            const ViInt16 polarities[] = {static_cast<ViInt16>(polarity)};
            const ViInt16 ranges[] = {static_cast<ViInt16>(range)};
            st = kxcmp_enable_disable_channels(vi_, static_cast<ViUInt16>(enabled), list, 1);
            if (st >= VI_SUCCESS) st = kxcmp_config_channels(vi_, list, 1, thresholds, polarities, ranges);
        } else if (masks_ok) {
            st = kxcmp_set_status_mask(vi_, static_cast<ViInt16>(sre), static_cast<ViInt16>(ese),
                                       static_cast<ViInt16>(oper));
        } else if (r.action == "enable_all" || r.action == "disable_all") {
            ViInt16 all[16];
            for (int k = 0; k < 16; ++k) all[k] = static_cast<ViInt16>(k + 1);
            st = kxcmp_enable_disable_channels(vi_, r.action == "enable_all" ? 1 : 0, all, 16);
        } else if (r.action == "reset") {
            st = kxcmp_reset(vi_);
        } else {
            // Reading the latched register clears it where the module's
            // clear-latch switch is on.
            ViUInt16 latched = 0;
            st = kxcmp_query_latched_reg(vi_, &latched);
            if (st >= VI_SUCCESS) {
                std::lock_guard lock(mutex_);
                view_.latched = latched;
            }
        }
    }
    std::string outcome;
    if (st < VI_SUCCESS) outcome = status_text(vi_, st);
    log_line("web panel %s: %s %s", name_.c_str(), r.action.c_str(), outcome.empty() ? "done" : outcome.c_str());
    read_back();
    return outcome;
}

void ModuleMonitor::run() {
    auto next_try = std::chrono::steady_clock::now();
    while (!stop_.load()) {
        if (vi_ == VI_NULL) {
            if (std::chrono::steady_clock::now() >= next_try) {
                const bool connected = connect();
                tried_.store(true);
                if (connected) continue;
            }
            next_try = std::chrono::steady_clock::now() + kRetry;
            std::unique_lock lock(mutex_);
            // A write asked for while the module cannot be reached fails at once.
            while (!writes_.empty()) {
                auto write = std::move(writes_.front());
                writes_.pop_front();
                lock.unlock();
                write.second("the module cannot be reached");
                lock.lock();
            }
            wake_.wait_for(lock, std::chrono::milliseconds(200), [&] { return stop_.load() || !writes_.empty(); });
            continue;
        }
        for (;;) {
            std::unique_lock lock(mutex_);
            if (writes_.empty()) break;
            auto write = std::move(writes_.front());
            writes_.pop_front();
            lock.unlock();
            write.second(carry_out(write.first));
        }
        take_interrupts();
    }
    if (session_ != VI_NULL) visa::viClose(session_);
    session_ = VI_NULL;
    vi_ = VI_NULL;
    std::lock_guard lock(mutex_);
    for (auto& write : writes_) write.second("the gateway is shutting down");
    writes_.clear();
}

}  // namespace gw
