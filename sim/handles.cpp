// Handles: resource-manager sessions, instrument sessions, find lists and
// events, and the resource search.
#include "chassis.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "resource_name.h"
#include "visa_regex.h"

#include "chassis_util.h"

namespace kxsim {

namespace {
constexpr size_t kFindBufLen = VI_FIND_BUFLEN;
}  // namespace

// ---- Handles ------------------------------------------------------------------

Object* Chassis::find_object(ViObject h) {
    auto it = objects_.find(h);
    if (it != objects_.end()) return &it->second;
    std::lock_guard<std::mutex> g(events_mutex_);
    auto e = events_.find(h);
    return e == events_.end() ? nullptr : &e->second;
}

Object* Chassis::lookup(ViObject h) {
    Object* o = find_object(h);
    if (o) attach(*o);
    return o;
}

// The first object a call looks up is the one it works on: a shared call
// takes its lock, and an instrument session's instrument is brought up to
// the call's moment.
void Chassis::attach(Object& o) {
    Call* call = current();
    if (!call || call->instrument) return;
    if (o.kind == Kind::instr) {
        if (!call->exclusive && !call->object_lock->owns_lock())
            *call->object_lock = std::unique_lock<std::mutex>(o.inst->mutex);
        call->instrument = o.inst->shared_from_this();
        read_clock(*call);
        bring_up_to_date(*o.inst);
    } else if (!call->exclusive && !call->object_lock->owns_lock()) {
        *call->object_lock = std::unique_lock<std::mutex>(misc_mutex_);
    }
}

ViStatus Chassis::session_of(ViSession vi, Object*& o) {
    o = lookup(vi);
    if (!o) return VI_ERROR_INV_OBJECT;
    if (o->kind != Kind::instr) return VI_ERROR_NSUP_OPER;
    return VI_SUCCESS;
}

// Event handles may be made by shared calls (viWaitOnEvent, the handler
// thread), everything else only by exclusive ones.
ViObject Chassis::add_object(Object o) {
    ViObject h = next_handle_.fetch_add(1, std::memory_order_relaxed);
    o.self = h;
    if (o.kind == Kind::event) {
        std::lock_guard<std::mutex> g(events_mutex_);
        events_.emplace(h, std::move(o));
        return h;
    }
    Instrument* inst = o.kind == Kind::instr ? o.inst : nullptr;
    ViObject parent = o.parent;
    objects_.emplace(h, std::move(o));
    if (inst) inst->sessions.push_back(h);
    if (parent != VI_NULL)
        if (auto it = objects_.find(parent); it != objects_.end()) it->second.children.insert(h);
    return h;
}

// Exclusive calls only.
void Chassis::erase_object(ViObject h) {
    Object* o = find_object(h);
    if (!o) return;
    if (o->kind == Kind::event) {
        std::lock_guard<std::mutex> g(events_mutex_);
        events_.erase(h);
        return;
    }
    if (o->kind == Kind::rm) {
        std::vector<ViObject> children(o->children.begin(), o->children.end());
        for (ViObject child : children) erase_object(child);
        o = find_object(h);
    }
    if (o->kind == Kind::instr) {
        {
            std::lock_guard<std::mutex> g(events_mutex_);
            for (auto it = events_.begin(); it != events_.end();)
                it = it->second.parent == h ? events_.erase(it) : std::next(it);
        }
        auto& s = o->inst->sessions;
        s.erase(std::remove(s.begin(), s.end(), h), s.end());
        release_locks(*o);
        unmap_window(*o);
        rewatch(*o->inst);
    }
    if (o->parent != VI_NULL)
        if (auto it = objects_.find(o->parent); it != objects_.end()) it->second.children.erase(h);
    objects_.erase(h);
}

// Whether the instrument's sessions receive events (queued or handled), and
// whether one has a handler enabled, after a change of either.
void Chassis::rewatch(Instrument& inst) {
    bool watched = false, handled = false;
    for (ViSession h : inst.sessions) {
        auto it = objects_.find(h);
        if (it == objects_.end()) continue;
        const Object& o = it->second;
        watched = watched || o.sigp.queue || o.srq.queue || o.sigp.callback || o.srq.callback;
        handled = handled || o.sigp.callback == VI_HNDLR || o.srq.callback == VI_HNDLR;
    }
    if (watched == inst.watched && handled == inst.handled) return;
    std::lock_guard<std::mutex> g(watch_mutex_);
    auto update = [&](std::vector<Instrument*>& list, bool& flag, bool now_on) {
        if (flag == now_on) return;
        flag = now_on;
        if (now_on)
            list.push_back(&inst);
        else
            list.erase(std::remove(list.begin(), list.end(), &inst), list.end());
    };
    update(watched_, inst.watched, watched);
    update(handled_, inst.handled, handled);
}

Instrument* Chassis::instrument_at(ViInt16 intf, ViInt16 la) {
    if (intf < 0 || la < 0 || la > 255) return nullptr;
    auto it = first_at_.find(static_cast<uint32_t>(intf) << 16 | static_cast<uint32_t>(la));
    return it == first_at_.end() ? nullptr : it->second;
}

int Chassis::open_handles(int kind) const {
    if (kind < KXSIM_HANDLE_ALL || kind > KXSIM_HANDLE_EVENT) return -1;
    static constexpr Kind kKinds[] = {Kind::rm, Kind::rm, Kind::instr, Kind::find, Kind::event};
    int n = 0;
    for (const auto& entry : objects_)
        if (kind == KXSIM_HANDLE_ALL || entry.second.kind == kKinds[kind]) ++n;
    if (kind == KXSIM_HANDLE_ALL || kind == KXSIM_HANDLE_EVENT) {
        std::lock_guard<std::mutex> g(events_mutex_);
        n += static_cast<int>(events_.size());
    }
    return n;
}

// ---- Sessions -----------------------------------------------------------------

ViStatus Chassis::open_default_rm(ViPSession vi) {
    if (!vi) return VI_ERROR_INV_PARAMETER;
    Object o;
    o.kind = Kind::rm;
    o.owner = process_label();
    *vi = add_object(std::move(o));
    return VI_SUCCESS;
}

// A lock mode means what viLock means, with the open timeout; a session that
// cannot get its lock is closed again.
ViStatus Chassis::open(std::unique_lock<std::mutex>& guard, ViSession rm, ViConstRsrc name, ViAccessMode mode,
                       ViUInt32 timeout, ViPSession vi) {
    Object* r = lookup(rm);
    if (!r) return VI_ERROR_INV_OBJECT;
    if (r->kind != Kind::rm) return VI_ERROR_NSUP_OPER;
    if (!vi) return VI_ERROR_INV_PARAMETER;
    *vi = VI_NULL;
    if (!name) return VI_ERROR_INV_RSRC_NAME;
    constexpr ViAccessMode kModes = VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK | VI_LOAD_CONFIG;
    if ((mode & ~kModes) != 0 || (mode & VI_EXCLUSIVE_LOCK && mode & VI_SHARED_LOCK)) return VI_ERROR_INV_ACC_MODE;
    std::string_view text(name, strnlen(name, 1024));
    if (text.size() >= 1024) return VI_ERROR_INV_RSRC_NAME;
    ResourceName parsed;
    if (ViStatus st = parse_resource_name(text, parsed); st != VI_SUCCESS) return st;
    if (parsed.resource_class != "INSTR") return VI_ERROR_RSRC_NFOUND;  // a valid class this chassis does not offer
    if (auto it = by_address_.find(address_key(parsed.type, parsed.board, parsed.la)); it != by_address_.end()) {
        Instrument* inst = it->second;
        Object o;
        o.kind = Kind::instr;
        o.parent = rm;
        o.inst = inst;
        ViSession session = add_object(std::move(o));
        if (mode & (VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK)) {
            ViStatus st = lock(guard, session, mode & VI_EXCLUSIVE_LOCK ? VI_EXCLUSIVE_LOCK : VI_SHARED_LOCK, timeout,
                               nullptr, nullptr);
            if (st < VI_SUCCESS) {
                erase_object(session);
                return st;
            }
        }
        *vi = session;
        return VI_SUCCESS;
    }
    return VI_ERROR_RSRC_NFOUND;
}

// A name is parsed without asking whether the resource exists.
ViStatus Chassis::parse_rsrc(ViSession rm, ViConstRsrc name, ViUInt16* intf_type, ViUInt16* intf_num,
                             ViChar* rsrc_class, ViChar* expanded, ViChar* alias) {
    Object* r = lookup(rm);
    if (!r) return VI_ERROR_INV_OBJECT;
    if (r->kind != Kind::rm) return VI_ERROR_NSUP_OPER;
    if (!name) return VI_ERROR_INV_RSRC_NAME;
    std::string_view text(name, strnlen(name, 1024));
    if (text.size() >= 1024) return VI_ERROR_INV_RSRC_NAME;
    ResourceName parsed;
    if (ViStatus st = parse_resource_name(text, parsed); st != VI_SUCCESS) return st;
    if (intf_type) *intf_type = parsed.type == InterfaceType::gpib_vxi ? VI_INTF_GPIB_VXI : VI_INTF_VXI;
    if (intf_num) *intf_num = parsed.board;
    if (rsrc_class) put_text(rsrc_class, parsed.resource_class, 256);
    if (expanded) put_text(expanded, parsed.canonical, 256);
    if (alias) alias[0] = '\0';  // no aliases are defined
    return VI_SUCCESS;
}

ViStatus Chassis::close(ViObject vi) {
    if (vi == VI_NULL) return VI_WARN_NULL_OBJECT;
    Object* o = lookup(vi);
    if (!o) return VI_ERROR_INV_OBJECT;
    // A thread waiting on the session (or, for a resource manager, on one of
    // its sessions) wakes and finds it gone.
    std::vector<Instrument*> woken;
    if (o->kind == Kind::instr) woken.push_back(o->inst);
    if (o->kind == Kind::rm)
        for (ViObject child : o->children)
            if (Object* c = find_object(child); c && c->kind == Kind::instr) woken.push_back(c->inst);
    erase_object(vi);
    for (Instrument* inst : woken) wake(*inst);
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

}  // namespace kxsim
