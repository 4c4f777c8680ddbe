// The link table and the device locks: links created and destroyed, locks
// granted in turn, and the session attributes a link caches.
#include <algorithm>
#include <cstdio>

#include "gateway_internal.h"

namespace gw {

// ------------------------------------------------------------- VISA locks

ViStatus lock_session(ViSession vi, ViAccessMode mode, const char* key, Clock::time_point deadline,
                      const std::function<bool()>& give_up) {
    ViChar granted[256] = {};  // a shared lock's key comes back here
    for (;;) {
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
        const auto wait = static_cast<ViUInt32>(std::clamp<long long>(left, 0, kReadSlice.count()));
        const ViStatus st = visa::viLock(vi, mode, wait, key, mode == VI_SHARED_LOCK ? granted : nullptr);
        if (!visa::lock_refused(st)) return st;
        if ((give_up && give_up()) || stopping.load()) return VI_ERROR_ABORT;
        if (Clock::now() >= deadline) return st;
    }
}

ViStatus lock_session_in_turn(Device& device, ViSession vi, ViAccessMode mode, const char* key,
                              Clock::time_point deadline, const std::function<bool()>& give_up) {
    // Other clients' exchanges are waited for however long they take (each
    // is bounded by its own timeouts): they hold no lock, and a lock asked
    // for without waiting must not fail for a transfer under way.
    std::unique_lock io(device.io, std::defer_lock);
    while (!io.try_lock_for(kReadSlice)) {
        if ((give_up && give_up()) || stopping.load()) return VI_ERROR_ABORT;
    }
    return lock_session(vi, mode, key, deadline, give_up);
}

std::string visa_access_key(const std::string& lock_string) {
    if (lock_string.size() < 256 && lock_string.find('\0') == std::string::npos) return lock_string;
    // FNV-1a over every byte: equal strings give equal keys.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const unsigned char c : lock_string) hash = (hash ^ c) * 0x100000001b3ull;
    char key[40];
    std::snprintf(key, sizeof key, "hislip-%016llx", static_cast<unsigned long long>(hash));
    return key;
}

// ---------------------------------------------------------- links and locks

std::shared_ptr<Link> Gateway::own_link(Connection* conn, long lid) {
    std::lock_guard lock(mutex_);
    for (auto& link : conn->links) {
        if (link->id == lid) {
            link->last_used = Clock::now();
            return link;
        }
    }
    return nullptr;
}

// Locks are granted in the order they were asked for, so that a client that
// unlocks and locks again at once cannot starve the others waiting. A lock
// is exclusive (key "") or shared by every holder that asks with the same
// key (HiSLIP's shared locks); VXI-11 links take exclusive locks only.
long Gateway::acquire_lock(Device* device, long holder, std::uint32_t timeout_ms, const std::atomic<bool>* abort) {
    return acquire_lock(device, holder, "", timeout_ms, [abort] { return abort != nullptr && abort->load(); });
}

long Gateway::acquire_lock(Device* device, long holder, const std::string& key, std::uint32_t timeout_ms,
                           const std::function<bool()>& give_up, const std::function<void()>& waiting) {
    const auto deadline = Clock::now() + milliseconds(timeout_ms);
    std::unique_lock lock(mutex_);
    auto owner = lock_owner_.find(device);
    if (key.empty() && owner != lock_owner_.end() && owner->second == holder) return VXI11_ERR_NONE;
    auto grantable = [&] {
        const auto o = lock_owner_.find(device);
        const auto sh = shared_locks_.find(device);
        if (key.empty()) {
            // Free, or shared by this holder alone.
            if (o == lock_owner_.end()) return true;
            return o->second == kSharedLockOwner && sh != shared_locks_.end() && sh->second.holders.size() == 1 &&
                   sh->second.holders.count(holder) == 1;
        }
        if (o == lock_owner_.end()) return true;
        const bool same_key = sh == shared_locks_.end() || sh->second.key == key;
        return (o->second == kSharedLockOwner || o->second == holder) && same_key;
    };
    auto& queue = lock_queue_[device];
    queue.push_back(holder);
    if (waiting && timeout_ms > 0 && !(queue.front() == holder && grantable())) waiting();
    for (;;) {
        if (queue.front() == holder && grantable()) {
            queue.pop_front();
            if (key.empty()) {
                lock_owner_[device] = holder;
            } else {
                auto& shared = shared_locks_[device];
                shared.key = key;
                shared.holders.insert(holder);
                lock_owner_.emplace(device, kSharedLockOwner);  // an exclusive owner stays the owner
            }
            lock_changed_.notify_all();  // the next in line may share it
            return VXI11_ERR_NONE;
        }
        long error = VXI11_ERR_NONE;
        if (give_up()) error = VXI11_ERR_ABORT;
        if (stopping.load() || Clock::now() >= deadline) error = VXI11_ERR_LOCKED;
        if (error != VXI11_ERR_NONE) {
            queue.erase(std::find(queue.begin(), queue.end(), holder));
            lock_changed_.notify_all();  // the next in line may be free to go
            return error;
        }
        lock_changed_.wait_until(lock, std::min(deadline, Clock::now() + kReadSlice));
    }
}

bool Gateway::may_access(const Device* device, long holder) const {
    const auto o = lock_owner_.find(device);
    if (o == lock_owner_.end() || o->second == holder) return true;
    if (o->second != kSharedLockOwner) return false;
    const auto sh = shared_locks_.find(device);
    return sh != shared_locks_.end() && sh->second.holders.count(holder) == 1;
}

// Before I/O: waits (with the wait-lock flag, up to the lock timeout) while
// another holder has the link's device locked.
long Gateway::await_unlocked(Link& link, long flags, std::uint32_t lock_timeout_ms) {
    const auto deadline = Clock::now() + milliseconds((flags & VXI11_FLAG_WAITLOCK) ? lock_timeout_ms : 0);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (may_access(link.device, link.id)) return VXI11_ERR_NONE;
        if (link.abort.load()) return VXI11_ERR_ABORT;
        if (stopping.load() || Clock::now() >= deadline) return VXI11_ERR_LOCKED;
        lock_changed_.wait_until(lock, std::min(deadline, Clock::now() + kReadSlice));
    }
}

int Gateway::release_lock_locked(const Device* device, long holder) {
    auto o = lock_owner_.find(device);
    auto sh = shared_locks_.find(device);
    int released = 0;
    if (o != lock_owner_.end() && o->second == holder) {
        released = 1;
        if (sh != shared_locks_.end()) {
            o->second = kSharedLockOwner;
        } else {
            lock_owner_.erase(o);
        }
    } else if (sh != shared_locks_.end() && sh->second.holders.erase(holder) == 1) {
        released = 2;
        if (sh->second.holders.empty()) {
            shared_locks_.erase(sh);
            if (o != lock_owner_.end() && o->second == kSharedLockOwner) lock_owner_.erase(o);
        }
    }
    if (released != 0) lock_changed_.notify_all();
    return released;
}

void Gateway::withdraw_lock_locked(const Device* device, long holder, const std::string& key) {
    auto o = lock_owner_.find(device);
    if (key.empty()) {
        if (o == lock_owner_.end() || o->second != holder) return;
        if (shared_locks_.count(device) != 0) {
            o->second = kSharedLockOwner;
        } else {
            lock_owner_.erase(o);
        }
    } else {
        auto sh = shared_locks_.find(device);
        if (sh == shared_locks_.end() || sh->second.holders.erase(holder) == 0) return;
        if (sh->second.holders.empty()) {
            shared_locks_.erase(sh);
            if (o != lock_owner_.end() && o->second == kSharedLockOwner) lock_owner_.erase(o);
        }
    }
    lock_changed_.notify_all();
}

void log_refusal(Link& link, const char* request, bool waits, u_long wait_ms) {
    std::string holders = visa::lock_holders(link.vi);
    if (holders.empty()) holders = "another program";
    // Whatever the request: a client that writes and reads while it is
    // refused is logged once too.
    std::string seen = (waits ? "waits for " : "refused by ") + holders;
    if (seen == link.refusal_logged) return;
    if (waits) {
        log_line("link %ld: %s waits up to %lu ms: %s is in use by %s", link.id, request, wait_ms,
                 link.device->resource.c_str(), holders.c_str());
    } else {
        log_line("link %ld: %s refused: %s is in use by %s", link.id, request, link.device->resource.c_str(),
                 holders.c_str());
    }
    link.refusal_logged = std::move(seen);
}

// The table first, for the order among the gateway's clients; then the VISA
// lock, which other programs see (and whose wait is for theirs).
long Gateway::lock_link(Link& link, Clock::time_point deadline, const char* request) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    const long e = acquire_lock(link.device, link.id, static_cast<std::uint32_t>(std::max<long long>(left, 0)),
                                &link.abort);
    if (e != VXI11_ERR_NONE || link.visa_locked) return e;
    const ViStatus st = lock_session_in_turn(*link.device, link.vi, VI_EXCLUSIVE_LOCK, VI_NULL, deadline,
                                             [&link] { return link.abort.load(); });
    if (st >= VI_SUCCESS || st == VI_ERROR_NSUP_OPER) {
        link.visa_locked = st >= VI_SUCCESS;
        link.refusal_logged.clear();
        return VXI11_ERR_NONE;
    }
    if (visa::lock_refused(st)) log_refusal(link, request, false, 0);
    {
        std::lock_guard lock(mutex_);
        withdraw_lock_locked(link.device, link.id, "");
    }
    return st == VI_ERROR_ABORT ? VXI11_ERR_ABORT : VXI11_ERR_LOCKED;
}

void Gateway::release_locks_of(long holder) {
    std::lock_guard lock(mutex_);
    std::vector<const Device*> devices;
    for (const auto& [device, owner] : lock_owner_) devices.push_back(device);
    for (const Device* device : devices) {
        while (release_lock_locked(device, holder) != 0) {
        }
    }
    lock_changed_.notify_all();
}

void Gateway::set_tmo(Link& link, ViUInt32 ms) {
    if (link.tmo == ms) return;
    if (visa::viSetAttribute(link.vi, VI_ATTR_TMO_VALUE, ms) >= VI_SUCCESS) link.tmo = ms;
}

void Gateway::set_attr(Link& link, int* cache, ViAttr attr, int value) {
    if (*cache == value) return;
    if (visa::viSetAttribute(link.vi, attr, static_cast<ViAttrState>(value)) >= VI_SUCCESS) *cache = value;
}

Create_LinkResp Gateway::do_create_link(Connection* conn, const Create_LinkParms& p) {
    Create_LinkResp r{};
    r.abortPort = static_cast<u_short>(abort_port_);
    r.maxRecvSize = options_.max_message;
    const std::string name = p.device != nullptr ? p.device : "";
    Device* device = devices_.find(name);
    if (device == nullptr) {
        log_line("create_link from %s refused: device \"%s\" not accessible", conn->peer.c_str(), name.c_str());
        r.error = VXI11_ERR_NOT_ACCESSIBLE;
        return r;
    }
    {
        std::lock_guard lock(mutex_);
        if (link_slots_ >= options_.max_links) {
            log_line("create_link from %s refused: %d links in use (--max-links)", conn->peer.c_str(), link_slots_);
            r.error = VXI11_ERR_OUT_OF_RESOURCES;
            return r;
        }
        ++link_slots_;
    }
    auto give_back = [this] {
        std::lock_guard lock(mutex_);
        --link_slots_;
    };
    auto link = std::make_shared<Link>();
    {
        std::lock_guard lock(mutex_);
        link->id = next_link_id_++;
    }
    link->device = device;
    link->name = name;
    link->conn = conn;
    const ViStatus st = visa::viOpen(rm_, device->resource.c_str(), VI_NULL, 0, &link->vi);
    if (st < VI_SUCCESS) {
        give_back();
        log_line("create_link from %s: %s (%s) does not open: VISA status 0x%08X", conn->peer.c_str(), name.c_str(),
                 device->resource.c_str(), static_cast<unsigned>(st));
        r.error = st == VI_ERROR_RSRC_LOCKED ? VXI11_ERR_LOCKED : VXI11_ERR_NOT_ACCESSIBLE;
        return r;
    }
    ++visa_sessions_;
    set_attr(*link, &link->termchar_en, VI_ATTR_TERMCHAR_EN, 0);
    if (p.lockDevice) {
        const long e = lock_link(*link, Clock::now() + milliseconds(p.lock_timeout), "create_link");
        if (e != VXI11_ERR_NONE) {
            visa::viClose(link->vi);
            --visa_sessions_;
            give_back();
            r.error = e;
            return r;
        }
    }
    int links_open = 0;
    {
        std::lock_guard lock(mutex_);
        links_[link->id] = link;
        conn->links.push_back(link);
        conn->has_links.store(true);
        links_open = static_cast<int>(links_.size());
    }
    log_line("link %ld created: peer %s, device %s (%s); %d links open, %d VISA sessions", link->id,
             conn->peer.c_str(), name.c_str(), device->resource.c_str(), links_open, visa_sessions_.load());
    r.error = VXI11_ERR_NONE;
    r.lid = link->id;
    return r;
}

void Gateway::destroy(Connection* conn, const std::shared_ptr<Link>& link, const char* reason) {
    {
        std::lock_guard lock(mutex_);
        auto it = std::find(conn->links.begin(), conn->links.end(), link);
        if (it == conn->links.end()) return;
        conn->links.erase(it);
        links_.erase(link->id);
        conn->has_links.store(!conn->links.empty());
    }
    link->abort.store(true);
    stop_srq(*link);
    // The session's close releases its VISA lock.
    release_locks_of(link->id);
    visa::viClose(link->vi);
    --visa_sessions_;
    int links_open = 0;
    {
        std::lock_guard lock(mutex_);
        --link_slots_;
        links_open = static_cast<int>(links_.size());
    }
    log_line("link %ld destroyed: peer %s, device %s, reason %s; %d links open, %d VISA sessions", link->id,
             conn->peer.c_str(), link->name.c_str(), reason, links_open, visa_sessions_.load());
}

Device_Error Gateway::do_destroy_link(Connection* conn, long lid) {
    auto link = own_link(conn, lid);
    if (!link) return {VXI11_ERR_INVALID_LINK};
    destroy(conn, link, "destroy_link");
    return {VXI11_ERR_NONE};
}

std::shared_ptr<Link> Gateway::begin_io(Connection* conn, long lid, long flags, u_long lock_timeout, long* error) {
    auto link = own_link(conn, lid);
    if (!link) {
        *error = VXI11_ERR_INVALID_LINK;
        return nullptr;
    }
    link->abort.store(false);
    *error = await_unlocked(*link, flags, static_cast<std::uint32_t>(lock_timeout));
    return *error == VXI11_ERR_NONE ? link : nullptr;
}

Device_Error Gateway::do_lock(Connection* conn, const Device_LockParms& p) {
    auto link = own_link(conn, p.lid);
    if (!link) return {VXI11_ERR_INVALID_LINK};
    link->abort.store(false);
    const u_long timeout = (p.flags & VXI11_FLAG_WAITLOCK) ? p.lock_timeout : 0;
    return {lock_link(*link, Clock::now() + milliseconds(timeout), "device_lock")};
}

Device_Error Gateway::do_unlock(Connection* conn, long lid) {
    auto link = own_link(conn, lid);
    if (!link) return {VXI11_ERR_INVALID_LINK};
    {
        std::lock_guard lock(mutex_);
        auto it = lock_owner_.find(link->device);
        if (it == lock_owner_.end() || it->second != link->id) return {VXI11_ERR_NO_LOCK};
    }
    // The VISA lock first (outside the mutex: it may be a call to another
    // process), so that the table's next holder can take it at once. Only
    // this link's connection changes its lock.
    if (link->visa_locked) visa::viUnlock(link->vi);
    link->visa_locked = false;
    std::lock_guard lock(mutex_);
    release_lock_locked(link->device, link->id);
    return {VXI11_ERR_NONE};
}

}  // namespace gw
