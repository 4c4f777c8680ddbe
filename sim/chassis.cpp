#include "chassis.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "status_text.h"
#include "visa_regex.h"

namespace kxsim {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Storage actually kept per event queue, whatever VI_ATTR_MAX_QUEUE_LENGTH says.
constexpr size_t kQueueStorageLimit = 1u << 20;
constexpr size_t kMessageLimit = 4096;
constexpr size_t kForcedReplyLimit = 1u << 20;
constexpr size_t kFindBufLen = VI_FIND_BUFLEN;

constexpr const char* kImplementationName = "KX720 simulated chassis";
constexpr ViUInt16 kImplementationManfId = 0xF0C;
constexpr ViUInt32 kImplementationVersion = 0x00100000;  // 1.0.0
constexpr ViUInt32 kSpecVersion = 0x00500800;            // VISA 5.8

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Copies a zero-terminated string into a VISA buffer of `size` bytes.
void put_text(char* out, std::string_view text, size_t size) {
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

template <class T>
void put(void* out, T value) {
    std::memcpy(out, &value, sizeof value);
}

// "VXI0::24::INSTR", "gpib-vxi1::8", "VXI::3::INSTR" (board 0).
ViStatus parse_resource_name(std::string_view name, InterfaceType& type, uint16_t& board, uint8_t& la) {
    std::string s = upper(name);
    std::string_view rest(s);
    if (rest.rfind("GPIB-VXI", 0) == 0) {
        type = InterfaceType::gpib_vxi;
        rest.remove_prefix(8);
    } else if (rest.rfind("VXI", 0) == 0) {
        type = InterfaceType::vxi;
        rest.remove_prefix(3);
    } else {
        static constexpr const char* kOtherInterfaces[] = {"GPIB", "ASRL", "TCPIP", "USB", "PXI", "FIREWIRE"};
        for (const char* prefix : kOtherInterfaces)
            if (rest.rfind(prefix, 0) == 0 && rest.find("::") != std::string_view::npos) return VI_ERROR_RSRC_NFOUND;
        return VI_ERROR_INV_RSRC_NAME;
    }
    size_t digits = 0;
    unsigned long b = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) {
        b = b * 10 + static_cast<unsigned>(rest[digits] - '0');
        if (++digits > 5 || b > 0xFFFF) return VI_ERROR_INV_RSRC_NAME;
    }
    board = static_cast<uint16_t>(b);
    rest.remove_prefix(digits);
    if (rest.rfind("::", 0) != 0) return VI_ERROR_INV_RSRC_NAME;
    rest.remove_prefix(2);

    size_t cut = rest.find("::");
    std::string_view address = rest.substr(0, cut);
    std::string_view suffix = cut == std::string_view::npos ? std::string_view() : rest.substr(cut);
    if (address == "MEMACC" || address == "SERVANT" || address == "BACKPLANE") {
        return suffix.empty() ? VI_ERROR_RSRC_NFOUND : VI_ERROR_INV_RSRC_NAME;
    }
    if (address.empty() || address.size() > 3) return VI_ERROR_INV_RSRC_NAME;
    unsigned v = 0;
    for (char c : address) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return VI_ERROR_INV_RSRC_NAME;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 255) return VI_ERROR_INV_RSRC_NAME;
    la = static_cast<uint8_t>(v);
    if (suffix.empty() || suffix == "::INSTR") return VI_SUCCESS;
    if (suffix == "::BACKPLANE") return VI_ERROR_RSRC_NFOUND;  // a valid class this chassis does not offer
    return VI_ERROR_INV_RSRC_NAME;
}

bool valid_enable_mechanism(ViUInt16 m) {
    return m == VI_QUEUE || m == VI_HNDLR || m == VI_SUSPEND_HNDLR || m == (VI_QUEUE | VI_HNDLR) ||
           m == (VI_QUEUE | VI_SUSPEND_HNDLR);
}

bool valid_disable_mechanism(ViUInt16 m) {
    return m == VI_ALL_MECH || (m != 0 && (m & ~(VI_QUEUE | VI_HNDLR | VI_SUSPEND_HNDLR)) == 0);
}

bool is_query(std::string_view message) { return message.find('?') != std::string_view::npos; }

}  // namespace

// ---- Traffic ----------------------------------------------------------------

void Traffic::add(uint32_t instrument, std::string_view bytes) {
    if (!on) return;
    bytes = bytes.substr(0, kEntryLimit);
    if (ring_.empty()) ring_.resize(kCapacity);
    while (count_ > 0 && (count_ == kCapacity || total_ + bytes.size() > kByteBudget)) drop_oldest();
    auto& entry = ring_[(head_ + count_) % kCapacity];
    entry.first = instrument;
    entry.second.assign(bytes.data(), bytes.size());  // reuses the slot's storage on the hot path
    total_ += bytes.size();
    ++count_;
}

void Traffic::drop_oldest() {
    auto& entry = ring_[head_];
    total_ -= entry.second.size();
    if (entry.second.capacity() > 1024)
        std::string().swap(entry.second);
    else
        entry.second.clear();
    head_ = (head_ + 1) % kCapacity;
    --count_;
}

void Traffic::clear() {
    while (count_ > 0) drop_oldest();
    head_ = 0;
}

const std::pair<uint32_t, std::string>* Traffic::at(size_t index) const {
    return index < count_ ? &ring_[(head_ + index) % kCapacity] : nullptr;
}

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

void Chassis::deliver(Instrument& inst, uint16_t status_id) {
    for (ViSession h : inst.sessions) {
        Object* o = lookup(h);
        if (!o || !o->queue_enabled) continue;
        // A full queue drops the new event, as VISA does; the next event
        // handed out reports VI_WARN_QUEUE_OVERFLOW.
        if (o->queue.size() >= std::min<size_t>(o->max_queue, kQueueStorageLimit))
            o->overflowed = true;
        else
            o->queue.push_back(status_id);
    }
}

void Chassis::sleep_until(std::unique_lock<std::mutex>& lock, double until) {
    // Wake at least once a second, so that nothing missed can stall a waiter,
    // and sleep at least a millisecond, so that a wait never spins.
    double span = std::clamp(until - now(), 0.001, 1.0);
    changed_.wait_for(lock, std::chrono::duration<double>(span));
}

bool Chassis::enter(int op, ViStatus& status) {
    ++calls_[op];
    uint64_t seq = ++op_seq_[op];
    bool failed = false;
    if (!call_faults_.empty()) {
        for (auto it = call_faults_.begin(); it != call_faults_.end();) {
            if (it->op == op && it->at == seq) {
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

void Chassis::apply(ChassisConfig config) {
    objects_.clear();
    call_faults_.clear();
    attr_faults_.clear();
    short_writes_.clear();
    forced_replies_.clear();
    traffic.clear();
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
                for (int ch = 1; ch <= 16; ++ch) inst->device->kx720()->set_stimulus(ch, ic.inputs[ch - 1], t);
            } else {
                inst->device = make_generic_device(ic.idn);
            }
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

// ---- Handles ------------------------------------------------------------------

Object* Chassis::lookup(ViObject h) {
    auto it = objects_.find(h);
    return it == objects_.end() ? nullptr : &it->second;
}

ViStatus Chassis::session_of(ViSession vi, Object*& o) {
    o = lookup(vi);
    if (!o) return VI_ERROR_INV_OBJECT;
    if (o->kind != Kind::instr) return VI_ERROR_NSUP_OPER;
    return VI_SUCCESS;
}

ViObject Chassis::add_object(Object o) {
    ViObject h = next_handle_++;
    Instrument* inst = o.kind == Kind::instr ? o.inst : nullptr;
    objects_.emplace(h, std::move(o));
    if (inst) inst->sessions.push_back(h);
    return h;
}

void Chassis::erase_object(ViObject h) {
    Object* o = lookup(h);
    if (!o) return;
    if (o->kind == Kind::rm || o->kind == Kind::instr) {
        std::vector<ViObject> children;
        for (const auto& [child, obj] : objects_)
            if (obj.parent == h) children.push_back(child);
        for (ViObject child : children) erase_object(child);
        o = lookup(h);
    }
    if (o->kind == Kind::instr) {
        auto& s = o->inst->sessions;
        s.erase(std::remove(s.begin(), s.end(), h), s.end());
    }
    objects_.erase(h);
}

Instrument* Chassis::instrument_at(ViInt16 intf, ViInt16 la) {
    for (auto& inst : instruments_)
        if (inst->intf == intf && inst->config.la == la) return inst.get();
    return nullptr;
}

int Chassis::open_handles(int kind) const {
    if (kind < KXSIM_HANDLE_ALL || kind > KXSIM_HANDLE_EVENT) return -1;
    static constexpr Kind kKinds[] = {Kind::rm, Kind::rm, Kind::instr, Kind::find, Kind::event};
    int n = 0;
    for (const auto& entry : objects_)
        if (kind == KXSIM_HANDLE_ALL || entry.second.kind == kKinds[kind]) ++n;
    return n;
}

// ---- Sessions -----------------------------------------------------------------

ViStatus Chassis::open_default_rm(ViPSession vi) {
    if (!vi) return VI_ERROR_INV_PARAMETER;
    Object o;
    o.kind = Kind::rm;
    *vi = add_object(std::move(o));
    return VI_SUCCESS;
}

ViStatus Chassis::open(ViSession rm, ViConstRsrc name, ViAccessMode mode, ViPSession vi) {
    Object* r = lookup(rm);
    if (!r) return VI_ERROR_INV_OBJECT;
    if (r->kind != Kind::rm) return VI_ERROR_NSUP_OPER;
    if (!vi) return VI_ERROR_INV_PARAMETER;
    *vi = VI_NULL;
    if (!name) return VI_ERROR_INV_RSRC_NAME;
    // Locks are accepted and not enforced: every session may use the module.
    constexpr ViAccessMode kModes = VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK | VI_LOAD_CONFIG;
    if ((mode & ~kModes) != 0 || (mode & VI_EXCLUSIVE_LOCK && mode & VI_SHARED_LOCK)) return VI_ERROR_INV_ACC_MODE;
    std::string_view text(name, strnlen(name, 1024));
    if (text.size() >= 1024) return VI_ERROR_INV_RSRC_NAME;
    InterfaceType type;
    uint16_t board = 0;
    uint8_t la = 0;
    if (ViStatus st = parse_resource_name(text, type, board, la); st != VI_SUCCESS) return st;
    for (auto& inst : instruments_) {
        if (inst->type == type && inst->intf == board && inst->config.la == la) {
            Object o;
            o.kind = Kind::instr;
            o.parent = rm;
            o.inst = inst.get();
            *vi = add_object(std::move(o));
            return VI_SUCCESS;
        }
    }
    return VI_ERROR_RSRC_NFOUND;
}

ViStatus Chassis::close(ViObject vi) {
    if (vi == VI_NULL) return VI_WARN_NULL_OBJECT;
    if (!lookup(vi)) return VI_ERROR_INV_OBJECT;
    erase_object(vi);
    changed_.notify_all();
    return VI_SUCCESS;
}

// ---- Resource search ----------------------------------------------------------

ViStatus Chassis::find_rsrc(ViSession rm, ViConstString expr, ViPFindList list, ViPUInt32 count, ViChar desc[]) {
    Object* r = lookup(rm);
    if (!r) return VI_ERROR_INV_OBJECT;
    if (r->kind != Kind::rm) return VI_ERROR_NSUP_OPER;
    if (list) *list = VI_NULL;
    if (count) *count = 0;
    if (desc) desc[0] = '\0';
    if (!expr) return VI_ERROR_INV_EXPR;
    std::optional<VisaRegex> re = VisaRegex::compile(std::string_view(expr, strnlen(expr, 1025)));
    if (!re) return VI_ERROR_INV_EXPR;
    Object f;
    f.kind = Kind::find;
    f.parent = rm;
    for (const auto& inst : instruments_)
        if (re->matches(inst->name)) f.found.push_back(inst->name);
    if (f.found.empty()) return VI_ERROR_RSRC_NFOUND;
    if (count) *count = static_cast<ViUInt32>(f.found.size());
    if (desc) put_text(desc, f.found[0], kFindBufLen);
    f.next_found = 1;
    if (list) *list = add_object(std::move(f));
    return VI_SUCCESS;
}

ViStatus Chassis::find_next(ViFindList list, ViChar desc[]) {
    Object* f = lookup(list);
    if (!f) return VI_ERROR_INV_OBJECT;
    if (f->kind != Kind::find) return VI_ERROR_NSUP_OPER;
    if (!desc) return VI_ERROR_INV_PARAMETER;
    if (f->next_found >= f->found.size()) {
        desc[0] = '\0';
        return VI_ERROR_RSRC_NFOUND;
    }
    put_text(desc, f->found[f->next_found++], kFindBufLen);
    return VI_SUCCESS;
}

// ---- Attributes ---------------------------------------------------------------

namespace {

// Which objects carry an attribute, and whether callers may set it.
enum Scope : uint8_t { kRm = 1, kInstr = 2, kEvent = 4 };
struct AttrInfo {
    ViAttr attr;
    uint8_t scope;
    bool writable;
};
constexpr AttrInfo kAttributes[] = {
    {VI_ATTR_RSRC_MANF_NAME, kRm | kInstr, false},   {VI_ATTR_RSRC_MANF_ID, kRm | kInstr, false},
    {VI_ATTR_RSRC_IMPL_VERSION, kRm | kInstr, false}, {VI_ATTR_RSRC_SPEC_VERSION, kRm | kInstr, false},
    {VI_ATTR_RSRC_LOCK_STATE, kRm | kInstr, false},  {VI_ATTR_TMO_VALUE, kInstr, true},
    {VI_ATTR_MAX_QUEUE_LENGTH, kInstr, true},        {VI_ATTR_USER_DATA, kInstr, true},
    {VI_ATTR_SEND_END_EN, kInstr, true},             {VI_ATTR_MANF_ID, kInstr, false},
    {VI_ATTR_MODEL_CODE, kInstr, false},             {VI_ATTR_VXI_LA, kInstr, false},
    {VI_ATTR_SLOT, kInstr, false},                   {VI_ATTR_INTF_NUM, kInstr, false},
    {VI_ATTR_INTF_TYPE, kInstr, false},              {VI_ATTR_RSRC_NAME, kInstr, false},
    {VI_ATTR_RSRC_CLASS, kInstr, false},             {VI_ATTR_RM_SESSION, kInstr, false},
    {VI_ATTR_EVENT_TYPE, kEvent, false},             {VI_ATTR_SIGP_STATUS_ID, kEvent, false},
};

const AttrInfo* attribute_info(ViAttr attr, Kind kind) {
    uint8_t scope = kind == Kind::rm ? kRm : kind == Kind::instr ? kInstr : kind == Kind::event ? kEvent : 0;
    for (const AttrInfo& info : kAttributes)
        if (info.attr == attr && (info.scope & scope)) return &info;
    return nullptr;
}

}  // namespace

// Each attribute is written with exactly its own width (16-bit attributes
// write two bytes), as a caller's variable of that type expects.
ViStatus Chassis::get_attribute(ViObject vi, ViAttr attr, void* value) {
    Object* o = lookup(vi);
    if (!o) return VI_ERROR_INV_OBJECT;
    if (o->kind == Kind::instr)
        for (const AttrFault& f : attr_faults_)
            if (f.inst == o->inst && f.attr == attr) return f.status;
    if (!attribute_info(attr, o->kind)) return VI_ERROR_NSUP_ATTR;
    if (!value) return VI_ERROR_INV_PARAMETER;

    const Instrument* inst = o->inst;
    switch (attr) {
    case VI_ATTR_RSRC_MANF_NAME: put_text(static_cast<char*>(value), kImplementationName, 256); break;
    case VI_ATTR_RSRC_MANF_ID: put<ViUInt16>(value, kImplementationManfId); break;
    case VI_ATTR_RSRC_IMPL_VERSION: put<ViUInt32>(value, kImplementationVersion); break;
    case VI_ATTR_RSRC_SPEC_VERSION: put<ViUInt32>(value, kSpecVersion); break;
    case VI_ATTR_RSRC_LOCK_STATE: put<ViAccessMode>(value, VI_NO_LOCK); break;
    case VI_ATTR_TMO_VALUE: put<ViUInt32>(value, o->timeout_ms); break;
    case VI_ATTR_MAX_QUEUE_LENGTH: put<ViUInt32>(value, o->max_queue); break;
    case VI_ATTR_USER_DATA: put<ViUInt64>(value, o->user_data); break;
    case VI_ATTR_SEND_END_EN: put<ViBoolean>(value, o->send_end ? VI_TRUE : VI_FALSE); break;
    case VI_ATTR_MANF_ID: put<ViUInt16>(value, inst->config.manufacturer_id); break;
    case VI_ATTR_MODEL_CODE: put<ViUInt16>(value, inst->config.model_code); break;
    case VI_ATTR_VXI_LA: put<ViInt16>(value, inst->config.la); break;
    case VI_ATTR_SLOT: put<ViInt16>(value, inst->config.slot); break;
    case VI_ATTR_INTF_NUM: put<ViUInt16>(value, inst->intf); break;
    case VI_ATTR_INTF_TYPE:
        put<ViUInt16>(value, inst->type == InterfaceType::gpib_vxi ? VI_INTF_GPIB_VXI : VI_INTF_VXI);
        break;
    case VI_ATTR_RSRC_NAME: put_text(static_cast<char*>(value), inst->name, 256); break;
    case VI_ATTR_RSRC_CLASS: put_text(static_cast<char*>(value), "INSTR", 256); break;
    case VI_ATTR_RM_SESSION: put<ViSession>(value, o->parent); break;
    case VI_ATTR_EVENT_TYPE: put<ViEventType>(value, VI_EVENT_VXI_SIGP); break;
    case VI_ATTR_SIGP_STATUS_ID: put<ViUInt16>(value, o->status_id); break;
    default: return VI_ERROR_NSUP_ATTR;
    }
    return VI_SUCCESS;
}

ViStatus Chassis::set_attribute(ViObject vi, ViAttr attr, ViAttrState value) {
    Object* o = lookup(vi);
    if (!o) return VI_ERROR_INV_OBJECT;
    const AttrInfo* info = attribute_info(attr, o->kind);
    if (!info) return VI_ERROR_NSUP_ATTR;
    if (!info->writable) return VI_ERROR_ATTR_READONLY;
    switch (attr) {
    case VI_ATTR_TMO_VALUE:
        if (value > 0xFFFFFFFFu) return VI_ERROR_NSUP_ATTR_STATE;
        o->timeout_ms = static_cast<ViUInt32>(value);
        return VI_SUCCESS;
    case VI_ATTR_MAX_QUEUE_LENGTH:
        if (o->ever_enabled) return VI_ERROR_ATTR_READONLY;
        if (value == 0 || value > 0xFFFFFFFFu) return VI_ERROR_NSUP_ATTR_STATE;
        o->max_queue = static_cast<ViUInt32>(value);
        return VI_SUCCESS;
    case VI_ATTR_USER_DATA:
        o->user_data = value;
        return VI_SUCCESS;
    case VI_ATTR_SEND_END_EN:
        if (value > 1) return VI_ERROR_NSUP_ATTR_STATE;
        o->send_end = value == 1;
        return VI_SUCCESS;
    default:
        return VI_ERROR_NSUP_ATTR;
    }
}

// ---- Message transfer ---------------------------------------------------------

ViStatus Chassis::write(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 written) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    if (!buf && count > 0) return VI_ERROR_USER_BUF;
    ViUInt32 accepted = count;
    if (!short_writes_.empty()) {
        uint64_t seq = op_seq_[KXSIM_OP_viWrite];
        for (auto it = short_writes_.begin(); it != short_writes_.end();) {
            if (it->at == seq) {
                accepted = std::min(accepted, it->accepted);
                it = short_writes_.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (written) *written = accepted;
    if (accepted == 0) return VI_SUCCESS;

    Instrument& inst = *o->inst;
    bool end = o->send_end && accepted == count;
    std::string_view bytes(reinterpret_cast<const char*>(buf), accepted);
    inst.device->write(bytes, end, now());
    traffic.add(inst.index, bytes);
    if (!inst.message_overflow) {
        if (inst.message.size() + bytes.size() > kMessageLimit)
            inst.message_overflow = true;
        else
            inst.message.append(bytes);
    }
    if (end) end_of_message(inst);
    changed_.notify_all();
    return VI_SUCCESS;
}

// A complete message: a forced reply for it replaces whatever the module answered.
void Chassis::end_of_message(Instrument& inst) {
    ForcedReply* match = nullptr;
    if (!inst.message_overflow && !forced_replies_.empty()) {
        std::string_view message(inst.message);
        for (ForcedReply& f : forced_replies_)
            if (f.inst == &inst && f.command == message) match = &f;
        if (!match && is_query(message) && upper(message) != "*ESR?")
            for (ForcedReply& f : forced_replies_)
                if (f.inst == &inst && f.command == "*") match = &f;
    }
    inst.message.clear();
    inst.message_overflow = false;
    inst.forced_active = false;  // a new message ends any earlier forced reply
    if (!match) return;

    char sink[256];
    bool end = false;
    while (inst.device->reply_pending() > 0) inst.device->read(sink, sizeof sink, end);
    inst.forced = match->reply;
    inst.forced_pos = 0;
    inst.forced_active = !inst.forced.empty();
    if (match->remaining > 0 && --match->remaining == 0)
        forced_replies_.erase(forced_replies_.begin() + (match - forced_replies_.data()));
}

size_t Chassis::take_reply(Instrument& inst, ViPBuf buf, size_t capacity, bool& end, bool& tried_empty) {
    end = false;
    if (inst.forced_active) {
        size_t n = std::min(capacity, inst.forced.size() - inst.forced_pos);
        std::memcpy(buf, inst.forced.data() + inst.forced_pos, n);
        inst.forced_pos += n;
        if (inst.forced_pos == inst.forced.size()) {
            inst.forced_active = false;
            end = true;
        }
        return n;
    }
    if (inst.device->reply_pending() == 0) {
        // The module sees a read with nothing to answer once per viRead
        // (a 488.2 device registers an unterminated query).
        if (tried_empty) return 0;
        tried_empty = true;
    }
    return inst.device->read(reinterpret_cast<char*>(buf), capacity, end);
}

ViStatus Chassis::read(std::unique_lock<std::mutex>& lock, ViSession vi, ViPBuf buf, ViUInt32 count,
                       ViPUInt32 received) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    if (!buf && count > 0) return VI_ERROR_USER_BUF;
    if (received) *received = 0;
    if (count == 0) return VI_SUCCESS_MAX_CNT;

    const ViUInt32 timeout = o->timeout_ms;
    const double deadline = timeout == VI_TMO_INFINITE ? kInfinity : now() + timeout / 1000.0;
    size_t got = 0;
    bool tried_empty = false;
    for (;;) {
        bool end = false;
        got += take_reply(*o->inst, buf + got, count - got, end, tried_empty);
        if (received) *received = static_cast<ViUInt32>(got);
        if (end) return VI_SUCCESS;
        if (got == count) return VI_SUCCESS_MAX_CNT;
        if (o->inst->forced_active || o->inst->device->reply_pending() > 0) continue;

        if (virtual_time_) {
            // Nothing can answer while this thread holds the chassis: move the
            // clock on by the timeout instead of waiting. An infinite wait
            // would never end, so it times out at once.
            if (timeout != VI_TMO_INFINITE) {
                virtual_now_ = std::max(virtual_now_, deadline);
                sync();
            }
            return VI_ERROR_TMO;
        }
        if (now() >= deadline) return VI_ERROR_TMO;
        sleep_until(lock, deadline);
        sync();
        if (session_of(vi, o) != VI_SUCCESS) return VI_ERROR_INV_OBJECT;  // closed meanwhile
    }
}

uint16_t Chassis::response_register(const Instrument& inst) const {
    if (inst.stuck_response >= 0) return static_cast<uint16_t>(inst.stuck_response);
    uint16_t value = inst.device->response_register();
    if (inst.forced_active) value |= kResponseReplyBits;
    return value;
}

ViStatus Chassis::in16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt16 value) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    if (space != VI_A16_SPACE) return VI_ERROR_INV_SPACE;  // the devices have no A24/A32 memory
    if (offset > 0x3E) return VI_ERROR_INV_OFFSET;         // beyond the 64-byte configuration space
    if (offset % 2 != 0) return VI_ERROR_NSUP_ALIGN_OFFSET;
    if (!value) return VI_ERROR_INV_PARAMETER;
    const Instrument& inst = *o->inst;
    switch (offset) {
    case 0x00:  // ID: message-based device class, A16 only, manufacturer
        *value = static_cast<ViUInt16>(0xB000 | (inst.config.manufacturer_id & 0x0FFF));
        break;
    case 0x02:  // Device Type: the model code
        *value = inst.config.model_code;
        break;
    case 0x04:  // Status: MODID* high, Ready, Passed (clear after a failed self-test)
        *value = inst.self_test_failed ? 0x4008 : 0x400C;
        break;
    case 0x0A:
        *value = response_register(inst);
        break;
    default:  // offset, protocol, data and device-dependent registers: not modelled
        *value = 0xFFFF;
    }
    return VI_SUCCESS;
}

ViStatus Chassis::clear(ViSession vi) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    Instrument& inst = *o->inst;
    inst.device->device_clear();
    inst.message.clear();
    inst.message_overflow = false;
    inst.forced_active = false;
    changed_.notify_all();
    return VI_SUCCESS;
}

// ---- Events -------------------------------------------------------------------

ViStatus Chassis::enable_event(ViSession vi, ViEventType type, ViUInt16 mechanism, ViEventFilter context) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    if (type != VI_EVENT_VXI_SIGP) return VI_ERROR_INV_EVENT;
    if (!valid_enable_mechanism(mechanism)) return VI_ERROR_INV_MECH;
    if (context != VI_NULL) return VI_ERROR_INV_CONTEXT;
    // No handler can be installed through this library, so the handler
    // mechanisms can never be enabled.
    if (mechanism & (VI_HNDLR | VI_SUSPEND_HNDLR)) return VI_ERROR_HNDLR_NINSTALLED;
    o->ever_enabled = true;
    if (o->queue_enabled) return VI_SUCCESS_EVENT_EN;
    o->queue_enabled = true;
    return VI_SUCCESS;
}

ViStatus Chassis::disable_event(ViSession vi, ViEventType type, ViUInt16 mechanism) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    if (type != VI_EVENT_VXI_SIGP && type != VI_ALL_ENABLED_EVENTS) return VI_ERROR_INV_EVENT;
    if (!valid_disable_mechanism(mechanism)) return VI_ERROR_INV_MECH;
    if (!(mechanism & VI_QUEUE) || !o->queue_enabled) return VI_SUCCESS_EVENT_DIS;
    o->queue_enabled = false;  // events already queued stay until discarded
    return VI_SUCCESS;
}

ViStatus Chassis::discard_events(ViSession vi, ViEventType type, ViUInt16 mechanism) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    if (type != VI_EVENT_VXI_SIGP && type != VI_ALL_ENABLED_EVENTS) return VI_ERROR_INV_EVENT;
    if (!valid_disable_mechanism(mechanism)) return VI_ERROR_INV_MECH;
    if (!(mechanism & VI_QUEUE) || o->queue.empty()) return VI_SUCCESS_QUEUE_EMPTY;
    o->queue.clear();
    o->overflowed = false;
    return VI_SUCCESS;
}

ViStatus Chassis::wait_on_event(std::unique_lock<std::mutex>& lock, ViSession vi, ViEventType type, ViUInt32 timeout,
                                ViPEventType out_type, ViPEvent out_event) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    if (type != VI_EVENT_VXI_SIGP && type != VI_ALL_ENABLED_EVENTS) return VI_ERROR_INV_EVENT;
    if (out_event) *out_event = VI_NULL;
    if (!o->queue_enabled) return VI_ERROR_NENABLED;

    const double deadline = timeout == VI_TMO_INFINITE ? kInfinity : now() + timeout / 1000.0;
    for (int jumps = 0;; ++jumps) {
        if (!o->queue.empty()) {
            uint16_t id = o->queue.front();
            o->queue.pop_front();
            ViStatus status = o->overflowed ? VI_WARN_QUEUE_OVERFLOW
                              : o->queue.empty() ? VI_SUCCESS
                                                 : VI_SUCCESS_QUEUE_NEMPTY;
            o->overflowed = false;
            if (out_type) *out_type = VI_EVENT_VXI_SIGP;
            if (out_event) {
                Object e;
                e.kind = Kind::event;
                e.parent = vi;
                e.status_id = id;
                *out_event = add_object(std::move(e));
            }
            return status;
        }
        if (timeout == VI_TMO_IMMEDIATE) return VI_ERROR_TMO;
        double next = next_signal_time(*o->inst);
        if (virtual_time_) {
            // Jump straight to the module's next interrupt when it falls within
            // the timeout; otherwise to the deadline (at once when infinite).
            if (std::isfinite(next) && next <= deadline && next > virtual_now_ && jumps < 100000) {
                virtual_now_ = next;
            } else {
                if (deadline != kInfinity) virtual_now_ = std::max(virtual_now_, deadline);
                sync();
                if (!o->queue.empty()) continue;
                return VI_ERROR_TMO;
            }
        } else {
            if (now() >= deadline) return VI_ERROR_TMO;
            sleep_until(lock, std::min(deadline, next));
        }
        sync();
        if (session_of(vi, o) != VI_SUCCESS) return VI_ERROR_INV_OBJECT;  // closed meanwhile
        if (!o->queue_enabled) return VI_ERROR_NENABLED;
    }
}

// ---- Control API --------------------------------------------------------------

ViStatus Chassis::power_cycle(ViInt16 intf, ViInt16 la) {
    Instrument* inst = instrument_at(intf, la);
    if (!inst) return VI_ERROR_RSRC_NFOUND;
    inst->device->power_cycle(now());
    inst->message.clear();
    inst->message_overflow = false;
    inst->forced_active = false;
    changed_.notify_all();
    return VI_SUCCESS;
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

double Chassis::next_signal_time(const Instrument& inst) const {
    double next = inst.device->next_interrupt_time(now());
    return inst.scheduled.empty() ? next : std::min(next, inst.scheduled.front().time);
}

ViStatus Chassis::signal(ViInt16 intf, ViInt16 la, ViUInt16 status_id, double delay) {
    Instrument* inst = instrument_at(intf, la);
    if (!inst) return VI_ERROR_RSRC_NFOUND;
    if (!std::isfinite(delay) || delay < 0) return VI_ERROR_INV_PARAMETER;
    if (inst->scheduled.size() >= kQueueStorageLimit) return VI_ERROR_ALLOC;
    Interrupt irq{now() + delay, status_id};
    auto at = std::upper_bound(inst->scheduled.begin(), inst->scheduled.end(), irq,
                               [](const Interrupt& a, const Interrupt& b) { return a.time < b.time; });
    inst->scheduled.insert(at, irq);
    sync();
    changed_.notify_all();
    return VI_SUCCESS;
}

ViStatus Chassis::fail_call(int op, unsigned nth, ViStatus status) {
    if (op < 0 || op >= KXSIM_OP_COUNT || nth == 0) return VI_ERROR_INV_PARAMETER;
    call_faults_.push_back({op, op_seq_[op] + nth, status});
    return VI_SUCCESS;
}

ViStatus Chassis::fail_attribute(ViInt16 intf, ViInt16 la, ViAttr attr, ViStatus status) {
    Instrument* inst = instrument_at(intf, la);
    if (!inst) return VI_ERROR_RSRC_NFOUND;
    for (AttrFault& f : attr_faults_)
        if (f.inst == inst && f.attr == attr) {
            f.status = status;
            return VI_SUCCESS;
        }
    attr_faults_.push_back({inst, attr, status});
    return VI_SUCCESS;
}

ViStatus Chassis::short_write(unsigned nth, ViUInt32 accepted) {
    if (nth == 0) return VI_ERROR_INV_PARAMETER;
    short_writes_.push_back({op_seq_[KXSIM_OP_viWrite] + nth, accepted});
    return VI_SUCCESS;
}

ViStatus Chassis::stick_response(ViInt16 intf, ViInt16 la, int value) {
    Instrument* inst = instrument_at(intf, la);
    if (!inst) return VI_ERROR_RSRC_NFOUND;
    if (value < -1 || value > 0xFFFF) return VI_ERROR_INV_PARAMETER;
    inst->stuck_response = value;
    return VI_SUCCESS;
}

ViStatus Chassis::force_reply(ViInt16 intf, ViInt16 la, const char* command, const char* reply, size_t length,
                              unsigned times) {
    Instrument* inst = instrument_at(intf, la);
    if (!inst) return VI_ERROR_RSRC_NFOUND;
    if (!command || !*command || (!reply && length > 0) || length > kForcedReplyLimit ||
        strnlen(command, kMessageLimit + 1) > kMessageLimit)
        return VI_ERROR_INV_PARAMETER;
    ForcedReply f{inst, command, std::string(reply ? reply : "", length), times};
    for (ForcedReply& old : forced_replies_)
        if (old.inst == inst && old.command == f.command) {
            old = std::move(f);
            return VI_SUCCESS;
        }
    forced_replies_.push_back(std::move(f));
    return VI_SUCCESS;
}

ViStatus Chassis::raise_esr(ViInt16 intf, ViInt16 la, unsigned bits) {
    Instrument* inst = instrument_at(intf, la);
    if (!inst) return VI_ERROR_RSRC_NFOUND;
    if (bits > 0xFF) return VI_ERROR_INV_PARAMETER;
    inst->device->raise_esr(static_cast<uint8_t>(bits));
    return VI_SUCCESS;
}

ViStatus Chassis::fail_self_test(ViInt16 intf, ViInt16 la, int fail) {
    Instrument* inst = instrument_at(intf, la);
    if (!inst) return VI_ERROR_RSRC_NFOUND;
    if (!inst->device->kx720()) return VI_ERROR_NSUP_OPER;
    inst->device->kx720()->fail_self_test(fail != 0);
    inst->self_test_failed = fail != 0;
    return VI_SUCCESS;
}

void Chassis::clear_faults() {
    call_faults_.clear();
    attr_faults_.clear();
    short_writes_.clear();
    forced_replies_.clear();
    for (auto& inst : instruments_) {
        inst->stuck_response = -1;
        if (inst->self_test_failed) {
            inst->device->kx720()->fail_self_test(false);
            inst->self_test_failed = false;
        }
    }
}

long Chassis::traffic_get(size_t index, char* buf, size_t capacity, bool resource) const {
    const auto* entry = traffic.at(index);
    if (!entry) return -1;
    std::string_view text = entry->second;
    if (resource) text = entry->first < instruments_.size() ? std::string_view(instruments_[entry->first]->name) : "";
    if (buf && capacity > 0) put_text(buf, text, capacity);
    return static_cast<long>(text.size());
}

unsigned long Chassis::calls(int op) const { return op >= 0 && op < KXSIM_OP_COUNT ? calls_[op] : 0; }

void Chassis::calls_clear() { std::fill(std::begin(calls_), std::end(calls_), 0); }

}  // namespace kxsim
