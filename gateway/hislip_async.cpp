// HiSLIP's asynchronous channel: locks (the gateway's own table, and a VISA
// lock on the session's own VISA session that other programs see), device
// clear, status queries, maximum message sizes and the service requests a
// session looks for on its device.
#include <sys/ioctl.h>

#include <algorithm>

#include "hislip.h"
#include "hislip_channel.h"

namespace gw {
namespace hs = hislip;
using namespace hislip_channel;

void Gateway::hislip_async(Connection* conn, const std::shared_ptr<HislipSession>& session, hs::Reader& reader) {
    HislipSession& s = *session;
    const int fd = conn->fd;
    std::vector<std::uint8_t> payload;
    const char* reason = nullptr;
    while (!stopping.load() && !s.ended.load()) {
        hs::Header h;
        const auto now = Clock::now();
        const auto st = reader.header(&h, now + std::chrono::seconds(1), now + kMessageTimeout);
        if (st == hs::Reader::Status::idle) continue;
        if (st == hs::Reader::Status::bad_header) {
            std::lock_guard lock(s.async_mutex);
            send_text(fd, hs::FatalError, hs::fatal_bad_header, "not a HiSLIP message header");
            reason = "bad message header";
            break;
        }
        if (st != hs::Reader::Status::ok) {
            if (st == hs::Reader::Status::timeout) reason = "incomplete message";
            break;
        }
        if (h.length > kMaxControlPayload) {
            std::lock_guard lock(s.async_mutex);
            send_text(fd, hs::FatalError, hs::fatal_bad_header, "payload too long for its message type");
            reason = "payload too long for its message type";
            break;
        }
        if (reader.payload(static_cast<std::size_t>(h.length), &payload, now + kMessageTimeout) !=
            hs::Reader::Status::ok) {
            reason = "incomplete message";
            break;
        }
        {
            std::lock_guard lock(mutex_);
            s.last_used = conn->last_activity = Clock::now();
        }
        switch (h.type) {
        case hs::AsyncLock: hislip_lock(s, h, std::string(payload.begin(), payload.end())); break;
        case hs::AsyncLockInfo: {
            bool exclusive = false;
            std::uint32_t holders = 0;
            {
                std::lock_guard lock(mutex_);
                auto o = lock_owner_.find(s.device);
                auto sh = shared_locks_.find(s.device);
                exclusive = o != lock_owner_.end() && o->second != kSharedLockOwner;
                if (sh != shared_locks_.end()) holders = static_cast<std::uint32_t>(sh->second.holders.size());
                if (exclusive && (sh == shared_locks_.end() || sh->second.holders.count(o->second) == 0)) ++holders;
            }
            send_async(s, hs::AsyncLockInfoResponse, exclusive ? 1 : 0, holders);
            break;
        }
        case hs::AsyncRemoteLocalControl:
            // Remote and local are GPIB states (REN); a VXI resource has
            // none, so there is nothing to change.
            if (h.control > 6) {
                std::lock_guard lock(s.async_mutex);
                send_text(fd, hs::Error, hs::error_unrecognized_control, "remote/local request out of range");
            } else {
                send_async(s, hs::AsyncRemoteLocalResponse, 0, 0);
            }
            break;
        case hs::AsyncMaximumMessageSize: {
            if (payload.size() != 8) {
                std::lock_guard lock(s.async_mutex);
                send_text(fd, hs::Error, hs::error_unidentified, "the maximum message size takes 8 bytes");
                break;
            }
            s.client_max.store(hs::get_u64(payload.data()));
            std::uint8_t mine[8];
            hs::put_u64(mine, options_.max_message);
            send_async(s, hs::AsyncMaximumMessageSizeResponse, 0, 0, mine, sizeof mine);
            break;
        }
        case hs::AsyncDeviceClear: hislip_clear(s); break;
        case hs::AsyncStatusQuery: {
            if ((h.control & kRmtDelivered) != 0) s.reply_unread.store(false);
            ViUInt16 stb = 0;
            if (const auto io = device_turn(s, kCatchUp); io.owns_lock()) visa::viReadSTB(s.vi, &stb);
            std::uint8_t status = static_cast<std::uint8_t>(stb);
            if (s.reply_unread.load()) status |= kMav;
            if (s.rqs_pending.exchange(false)) status |= kRqs;
            send_async(s, hs::AsyncStatusResponse, status, 0);
            break;
        }
        default: {
            std::lock_guard lock(s.async_mutex);
            send_text(fd, hs::Error,
                      h.type >= hs::FirstVendorType ? hs::error_unrecognized_vendor_type : hs::error_unrecognized_type,
                      "message type " + std::to_string(h.type) + " is not served on the asynchronous channel");
        }
        }
    }
    if (stopping.load()) reason = nullptr;
    if (reason != nullptr) log_line("HiSLIP session %u: asynchronous channel closed: %s", static_cast<unsigned>(s.id), reason);
}

void Gateway::hislip_lock(HislipSession& s, const hs::Header& h, const std::string& key) {
    if (h.control == 1) {  // request; the parameter is the timeout in milliseconds
        {
            std::lock_guard lock(mutex_);
            auto o = lock_owner_.find(s.device);
            auto sh = shared_locks_.find(s.device);
            const bool held = key.empty() ? o != lock_owner_.end() && o->second == s.holder
                                          : sh != shared_locks_.end() && sh->second.holders.count(s.holder) == 1;
            if (held) {
                send_async(s, hs::AsyncLockResponse, hs::lock_error, 0);
                return;
            }
        }
        int async_fd = -1;
        {
            std::lock_guard lock(s.async_mutex);
            async_fd = s.async_fd;
        }
        // Logged once the request is in the device's queue, so that the
        // line's order is the order the lock is granted in.
        const auto deadline = Clock::now() + milliseconds(h.parameter);
        auto give_up = [&] { return s.ended.load() || peer_hung_up(async_fd); };
        long e = acquire_lock(s.device, s.holder, key, h.parameter, give_up, [&] {
            log_line("HiSLIP session %u waits up to %u ms for the lock on %s", static_cast<unsigned>(s.id),
                     static_cast<unsigned>(h.parameter), s.device->resource.c_str());
        });
        // Then the VISA lock that other programs see: exclusive, or shared
        // under the lock string, which a local program may share too.
        std::atomic<bool>& visa_held = key.empty() ? s.visa_exclusive : s.visa_shared;
        if (e == VXI11_ERR_NONE && !visa_held.load()) {
            const std::string access = visa_access_key(key);
            const ViStatus st =
                lock_session_in_turn(*s.device, s.vi, key.empty() ? VI_EXCLUSIVE_LOCK : VI_SHARED_LOCK,
                                     key.empty() ? VI_NULL : access.c_str(), deadline, give_up);
            if (st >= VI_SUCCESS) {
                visa_held.store(true);
            } else if (st != VI_ERROR_NSUP_OPER) {
                const std::string holders = visa::lock_holders(s.vi);
                log_line("HiSLIP session %u: no lock on %s: in use by %s (VISA status %s)",
                         static_cast<unsigned>(s.id), s.device->resource.c_str(),
                         holders.empty() ? "another program" : holders.c_str(), status_text(st).c_str());
                std::lock_guard lock(mutex_);
                withdraw_lock_locked(s.device, s.holder, key);
                e = VXI11_ERR_LOCKED;
            }
        }
        send_async(s, hs::AsyncLockResponse, e == VXI11_ERR_NONE ? hs::lock_success : hs::lock_failure, 0);
        return;
    }
    if (h.control != 0) {
        std::lock_guard lock(s.async_mutex);
        if (s.async_fd >= 0) send_text(s.async_fd, hs::Error, hs::error_unrecognized_control, "lock control out of range");
        return;
    }
    // Release, once the synchronous channel has done the messages sent
    // before it (up to the MessageID the parameter gives).
    int sync_fd = -1;
    {
        std::lock_guard lock(mutex_);
        if (s.sync != nullptr) sync_fd = s.sync->fd;
    }
    const auto deadline = Clock::now() + kCatchUp;
    while (Clock::now() < deadline && !s.ended.load() && s.last_done_id.load() != h.parameter) {
        int pending = 0;
        if (!s.sync_busy.load() && (sync_fd < 0 || ioctl(sync_fd, FIONREAD, &pending) != 0 || pending == 0)) break;
        std::this_thread::sleep_for(milliseconds(1));
    }
    int released = 0;
    {
        std::lock_guard lock(mutex_);
        released = release_lock_locked(s.device, s.holder);
    }
    // VISA releases the exclusive lock before the shared one, as the table does.
    std::atomic<bool>* visa_held = released == 1 ? &s.visa_exclusive : released == 2 ? &s.visa_shared : nullptr;
    if (visa_held != nullptr && visa_held->exchange(false)) visa::viUnlock(s.vi);
    send_async(s, hs::AsyncLockResponse,
               released == 1 ? hs::lock_success : released == 2 ? hs::lock_shared_released : hs::lock_error, 0);
}

void Gateway::hislip_clear(HislipSession& s) {
    s.clearing.store(true);
    // What the synchronous channel has in hand ends within a read slice.
    const auto deadline = Clock::now() + kCatchUp;
    while (s.sync_busy.load() && Clock::now() < deadline && !s.ended.load()) std::this_thread::sleep_for(milliseconds(1));
    // Another client's lock is honoured: its exchange is not cleared.
    const bool access = hislip_wait_access(s, [&] { return s.ended.load() || Clock::now() >= deadline; });
    if (access) {
        if (const auto io = device_turn(s, kCatchUp); io.owns_lock()) visa::viClear(s.vi);
    }
    s.reply_unread.store(false);  // the client drops what it has not read
    send_async(s, hs::AsyncDeviceClearAcknowledge, 0, 0);  // synchronized mode preferred
}

void Gateway::hislip_srq_loop(HislipSession* s) {
    // Looked for every kSrqPoll rather than waited for: a VISA library may
    // wake an event waiter at every transfer of the session (the simulated
    // chassis does), which would cost each query a thread switch.
    while (!s->srq_stop.load() && !stopping.load()) {
        ViEventType type = 0;
        ViEvent event = VI_NULL;
        const ViStatus st = visa::viWaitOnEvent(s->vi, VI_EVENT_SERVICE_REQ, 0, &type, &event);
        if (st >= VI_SUCCESS) {
            visa::viClose(event);
            ViUInt16 stb = 0;
            if (const auto io = device_turn(*s, kCatchUp); io.owns_lock()) visa::viReadSTB(s->vi, &stb);
            s->rqs_pending.store(true);
            send_async(*s, hs::AsyncServiceRequest, static_cast<std::uint8_t>(stb | kRqs), 0);
            continue;  // another may be queued
        }
        std::this_thread::sleep_for(st == VI_ERROR_TMO ? kSrqPoll : kReadSlice);
    }
}

}  // namespace gw
