// What the chassis server needs to know of the chassis beyond the VISA
// operations: who owns an object, and what is open (for `kxsim status`).
#include "chassis.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>  // program_invocation_short_name
#include <cstdio>
#include <map>

namespace kxsim {

// Without taking the call's object lock: the server asks before the
// operation itself looks its handle up.
ViObject Chassis::root_of(ViObject h) {
    // Events hang off sessions, sessions and find lists off a resource
    // manager: at most three steps.
    for (int step = 0; step < 4; ++step) {
        const Object* o = find_object(h);
        if (!o) return VI_NULL;
        if (o->kind == Kind::rm) return h;
        h = o->parent;
    }
    return VI_NULL;
}

std::string Chassis::describe_sessions() {
    std::string out;
    std::map<ViObject, const Object*> sorted;
    for (const auto& [h, o] : objects_) sorted.emplace(h, &o);
    char line[512];
    for (const auto& inst : instruments_) {
        std::snprintf(line, sizeof line, "instrument %s: %s %s, slot %d\n", inst->name.c_str(),
                      inst->manufacturer_name.c_str(), inst->model_name.c_str(), static_cast<int>(inst->config.slot));
        out += line;
    }
    for (const auto& [h, o] : sorted) {
        if (o->kind != Kind::instr) continue;
        const Instrument& inst = *o->inst;
        const char* lock = "";
        if (inst.exclusive_owner == h) lock = ", exclusive lock";
        else if (o->shared_depth > 0) lock = ", shared lock";
        else if (const ViObject self = h; std::any_of(inst.lock_queue.begin(), inst.lock_queue.end(),
                                                       [self](const auto& w) { return w.session == self; }))
            lock = ", waiting for a lock";
        std::snprintf(line, sizeof line, "session 0x%08X on %s (resource manager 0x%08X)%s%s%s\n",
                      static_cast<unsigned>(h), inst.name.c_str(), static_cast<unsigned>(root_of(h)), lock,
                      o->shared_depth > 0 ? " key " : "", o->shared_depth > 0 ? inst.shared_key.c_str() : "");
        out += line;
    }
    return out;
}

std::string Chassis::process_label() {
    return std::string(program_invocation_short_name ? program_invocation_short_name : "") + " (pid " +
           std::to_string(getpid()) + ")";
}

ViStatus Chassis::set_owner(ViSession rm, std::string owner) {
    Object* o = lookup(rm);
    if (!o || o->kind != Kind::rm) return VI_ERROR_INV_OBJECT;
    o->owner = std::move(owner);
    return VI_SUCCESS;
}

// Each program once, the exclusive holder first, in the order of their
// sessions.
std::string Chassis::lock_holders(const Instrument& inst) {
    std::map<ViObject, const Object*> sorted;
    for (const auto& [h, o] : objects_)
        if (o.kind == Kind::instr && o.inst == &inst && (inst.exclusive_owner == h || o.shared_depth > 0))
            sorted.emplace(inst.exclusive_owner == h ? VI_NULL : h, &o);
    std::vector<std::string> owners;
    for (const auto& [h, o] : sorted) {
        const Object* rm = find_object(root_of(o->self));
        std::string owner = rm && !rm->owner.empty() ? rm->owner : "an unknown program";
        if (std::find(owners.begin(), owners.end(), owner) == owners.end()) owners.push_back(std::move(owner));
    }
    std::string out;
    for (const std::string& owner : owners) out += (out.empty() ? "" : ", ") + owner;
    return out;
}

// The same steps as the scan loop of viScanf (formatted_io.cpp), one
// buffer's worth at a time.
ViStatus Chassis::scan_step(std::unique_lock<std::mutex>& lock, ViSession vi, bool first, size_t used, bool finish,
                            std::string& out, bool& end) {
    out.clear();
    end = false;
    Object* o = nullptr;
    if (first) {
        if (ViStatus st = io_session(vi, o); st != VI_SUCCESS) return st;
    } else if (!(o = lookup(vi)) || o->kind != Kind::instr) {
        return VI_ERROR_INV_OBJECT;
    }
    FormattedBuffers& b = o->buffers;
    b.read_pos = std::min(b.read.size(), b.read_pos + used);
    auto drop = [&b] {
        b.read.clear();
        b.read_pos = 0;
        b.read_end = false;
    };
    if (first && b.read_end && b.read_pos >= b.read.size()) drop();
    if (finish) {
        bool only_space = b.read_end;
        for (size_t i = b.read_pos; only_space && i < b.read.size(); ++i)
            only_space = std::isspace(static_cast<unsigned char>(b.read[i])) != 0;
        if (only_space || b.read_mode == VI_FLUSH_ON_ACCESS) drop();
        return VI_SUCCESS;
    }
    if (b.read_pos < b.read.size() || b.read_end) {
        out.assign(b.read, b.read_pos);
        end = b.read_end;
        return VI_SUCCESS;
    }
    std::string chunk(b.read_size, '\0');
    ViUInt32 got = 0;
    ViStatus st = read(lock, vi, reinterpret_cast<ViPBuf>(chunk.data()), b.read_size, &got);
    Object* after = lookup(vi);
    if (!after) return VI_ERROR_INV_OBJECT;
    FormattedBuffers& a = after->buffers;
    a.read.assign(chunk.data(), got);
    a.read_pos = 0;
    a.read_end = st == VI_SUCCESS || st == VI_SUCCESS_TERM_CHAR;
    out = a.read;
    end = a.read_end;
    return st < VI_SUCCESS ? st : VI_SUCCESS;
}

}  // namespace kxsim
