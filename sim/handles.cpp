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
    o.self = h;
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
        release_locks(*o);
        unmap_window(*o);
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
    for (auto& inst : instruments_) {
        if (inst->type == parsed.type && inst->intf == parsed.board && inst->config.la == parsed.la) {
            Object o;
            o.kind = Kind::instr;
            o.parent = rm;
            o.inst = inst.get();
            ViSession session = add_object(std::move(o));
            if (mode & (VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK)) {
                ViStatus st = lock(guard, session, mode & VI_EXCLUSIVE_LOCK ? VI_EXCLUSIVE_LOCK : VI_SHARED_LOCK,
                                   timeout, nullptr, nullptr);
                if (st < VI_SUCCESS) {
                    erase_object(session);
                    return st;
                }
            }
            *vi = session;
            return VI_SUCCESS;
        }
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

}  // namespace kxsim
