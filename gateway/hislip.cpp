// HiSLIP (IVI-6.1): sessions of a synchronous and an asynchronous channel,
// each channel a connection with its own thread. The synchronous channel
// carries the messages to the device and its replies, the asynchronous one
// locks, device clear, status queries and service requests. A message that
// holds a '?' is a query: once its DataEnd is written the reply is read and
// sent back (the gateway knows VISA, not each device's command set; the raw
// SCPI port decides the same way).
//
// Both modes are served. Synchronized (the server's preference): a message
// that arrives while a reply is still being read interrupts it (Interrupted
// and AsyncInterrupted). Overlapped: messages wait in turn and every reply
// is sent in order. The client chooses with DeviceClearComplete.
#include "hislip.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "hislip_channel.h"

namespace gw {
namespace hs = hislip;
using namespace hislip_channel;

// ------------------------------------------------------------ the handshake

void Gateway::serve_hislip(Connection* conn) {
    hs::Reader reader(conn->fd, &stopping);
    hs::Header h;
    const auto until = Clock::now() + kInitTimeout;
    const char* reason = nullptr;
    auto fatal = [&](std::uint8_t code, const std::string& why) {
        send_text(conn->fd, hs::FatalError, code, why);
        log_line("HiSLIP connection from %s closed: %s", conn->peer.c_str(), why.c_str());
    };
    const auto st = reader.header(&h, until, until);
    std::vector<std::uint8_t> payload;
    if (st == hs::Reader::Status::bad_header) {
        fatal(hs::fatal_bad_header, "not a HiSLIP message header");
    } else if (st != hs::Reader::Status::ok) {
        reason = "no Initialize";
    } else if (h.type != hs::Initialize && h.type != hs::AsyncInitialize) {
        fatal(hs::fatal_bad_initialization, "the first message must be Initialize or AsyncInitialize");
    } else if (h.length > kMaxControlPayload) {
        fatal(hs::fatal_bad_header, "payload too long for an initialization");
    } else if (reader.payload(static_cast<std::size_t>(h.length), &payload, until) != hs::Reader::Status::ok) {
        reason = "incomplete initialization";
    } else if (h.type == hs::Initialize) {
        const std::string sub(payload.begin(), payload.end());
        std::uint8_t code = hs::fatal_unidentified;
        std::string why;
        auto session = hislip_open(conn, sub, &code, &why);
        if (!session) {
            fatal(code, why);
        } else {
            // The lower of the two versions; synchronized mode preferred.
            const std::uint16_t version = std::min<std::uint16_t>(h.parameter >> 16, hs::kVersion);
            if (send_message(conn->fd, hs::InitializeResponse, 0, (std::uint32_t(version) << 16) | session->id)) {
                hislip_sync(conn, session, reader);
            }
            hislip_leave(session, conn);
        }
    } else {
        const auto id = static_cast<std::uint16_t>(h.parameter & 0xFFFF);
        std::shared_ptr<HislipSession> session;
        {
            std::lock_guard lock(mutex_);
            auto it = hislip_sessions_.find(id);
            // Only the host that opened a session may complete it.
            if (it != hislip_sessions_.end() && it->second->async == nullptr && !it->second->ended.load() &&
                it->second->peer_address == conn->peer_address) {
                session = it->second;
                session->async = conn;
                ++session->channels;
                conn->has_links.store(true);
            }
        }
        if (!session) {
            fatal(hs::fatal_bad_initialization, "no session " + std::to_string(id) + " waits for its asynchronous channel");
        } else {
            bool sent = false;
            {
                // Paired before the client hears so: its next message on the
                // synchronous channel may come at once.
                std::lock_guard lock(session->async_mutex);
                session->async_fd = conn->fd;
                session->paired.store(true);
                sent = send_message(conn->fd, hs::AsyncInitializeResponse, 0, hs::kVendorId);
            }
            if (visa::viEnableEvent(session->vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL) >= VI_SUCCESS) {
                session->srq_on = true;
                HislipSession* raw = session.get();
                session->srq_thread = std::thread([this, raw] { hislip_srq_loop(raw); });
            }
            if (sent) hislip_async(conn, session, reader);
            hislip_leave(session, conn);
        }
    }
    if (reason != nullptr) log_line("HiSLIP connection from %s closed: %s", conn->peer.c_str(), reason);
    std::lock_guard lock(mutex_);
    close(conn->fd);
    conn->fd = -1;
    conn->done.store(true);
}

std::shared_ptr<HislipSession> Gateway::hislip_open(Connection* conn, const std::string& sub, std::uint8_t* fatal,
                                                    std::string* why) {
    const std::string name = hs::device_name(sub);
    Device* device = name.empty() ? nullptr : devices_.find(name);
    if (device == nullptr) {
        *fatal = hs::fatal_unidentified;
        *why = "no device \"" + sub + "\"";
        return nullptr;
    }
    auto s = std::make_shared<HislipSession>();
    {
        std::lock_guard lock(mutex_);
        if (link_slots_ >= options_.max_links) {
            *fatal = hs::fatal_too_many_clients;
            *why = std::to_string(link_slots_) + " links and sessions in use (--max-links)";
            return nullptr;
        }
        ++link_slots_;
        s->holder = next_link_id_++;
    }
    s->device = device;
    s->name = sub;
    s->peer_address = conn->peer_address;
    s->peer = conn->peer;
    const ViStatus st = visa::viOpen(rm_, device->resource.c_str(), VI_NULL, 0, &s->vi);
    if (st < VI_SUCCESS) {
        std::lock_guard lock(mutex_);
        --link_slots_;
        *fatal = hs::fatal_unidentified;
        *why = device->resource + " does not open: VISA status " + status_text(st);
        return nullptr;
    }
    ++visa_sessions_;
    visa::viSetAttribute(s->vi, VI_ATTR_TERMCHAR_EN, 0);
    visa::viSetAttribute(s->vi, VI_ATTR_TMO_VALUE, static_cast<ViAttrState>(kReadSlice.count()));
    int open = 0;
    {
        std::lock_guard lock(mutex_);
        // Session ids: 16 bits, never 0, not one in use.
        while (next_session_id_ == 0 || hislip_sessions_.count(next_session_id_) != 0) ++next_session_id_;
        s->id = next_session_id_++;
        s->sync = conn;
        hislip_sessions_[s->id] = s;
        conn->has_links.store(true);
        open = static_cast<int>(hislip_sessions_.size());
    }
    log_line("HiSLIP session %u opened: peer %s, device %s (%s); %d sessions open, %d VISA sessions",
             static_cast<unsigned>(s->id), conn->peer.c_str(), sub.c_str(), device->resource.c_str(), open,
             visa_sessions_.load());
    return s;
}

void Gateway::hislip_leave(const std::shared_ptr<HislipSession>& s, Connection* conn) {
    if (s->async == conn) {
        std::lock_guard lock(s->async_mutex);
        s->async_fd = -1;
    }
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        if (s->sync == conn) s->sync = nullptr;
        if (s->async == conn) s->async = nullptr;
        s->ended.store(true);
        // The other channel ends with this one.
        for (Connection* other : {s->sync, s->async}) {
            if (other != nullptr && other->fd >= 0) shutdown(other->fd, SHUT_RDWR);
        }
        last = --s->channels == 0;
    }
    lock_changed_.notify_all();
    if (!last) return;
    if (s->srq_on) {
        s->srq_stop.store(true);
        visa::viDisableEvent(s->vi, VI_EVENT_SERVICE_REQ, VI_QUEUE);
        if (s->srq_thread.joinable()) s->srq_thread.join();
        visa::viDiscardEvents(s->vi, VI_EVENT_SERVICE_REQ, VI_QUEUE);
    }
    release_locks_of(s->holder);
    visa::viClose(s->vi);
    --visa_sessions_;
    int open = 0;
    {
        std::lock_guard lock(mutex_);
        hislip_sessions_.erase(s->id);
        --link_slots_;
        open = static_cast<int>(hislip_sessions_.size());
    }
    log_line("HiSLIP session %u closed: peer %s, device %s; %d sessions open, %d VISA sessions",
             static_cast<unsigned>(s->id), s->peer.c_str(), s->name.c_str(), open, visa_sessions_.load());
}

// -------------------------------------------------------- synchronous channel

bool Gateway::hislip_wait_access(HislipSession& s, const std::function<bool()>& give_up) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (may_access(s.device, s.holder)) return true;
        lock.unlock();
        const bool stop = give_up() || stopping.load();
        lock.lock();
        if (stop) return false;
        lock_changed_.wait_for(lock, kReadSlice);
    }
}

void Gateway::hislip_sync(Connection* conn, const std::shared_ptr<HislipSession>& session, hs::Reader& reader) {
    HislipSession& s = *session;
    const int fd = conn->fd;
    const auto opened = Clock::now();
    std::vector<std::uint8_t> payload;
    bool query = false;  // the device message so far holds a '?'
    const char* reason = nullptr;
    Clock::time_point last_touch{};
    auto give_up = [&] { return s.clearing.load() || s.ended.load() || peer_hung_up(fd); };
    while (!stopping.load() && !s.ended.load()) {
        s.sync_busy.store(reader.buffered() > 0);
        hs::Header h;
        const auto now = Clock::now();
        const auto st = reader.header(&h, now + std::chrono::seconds(1), now + kMessageTimeout);
        if (st == hs::Reader::Status::idle) {
            if (!s.paired.load() && Clock::now() - opened > kPairTimeout) {
                send_text(fd, hs::FatalError, hs::fatal_no_async_channel, "no asynchronous channel");
                reason = "no asynchronous channel";
                break;
            }
            Clock::time_point last;
            {
                std::lock_guard lock(mutex_);
                last = s.last_used;
            }
            if (options_.idle_timeout_s > 0 && Clock::now() - last > std::chrono::seconds(options_.idle_timeout_s)) {
                reason = "idle";
                break;
            }
            continue;
        }
        if (st == hs::Reader::Status::bad_header) {
            send_text(fd, hs::FatalError, hs::fatal_bad_header, "not a HiSLIP message header");
            reason = "bad message header";
            break;
        }
        if (st != hs::Reader::Status::ok) {
            if (st == hs::Reader::Status::timeout) reason = "incomplete message";
            break;
        }
        s.sync_busy.store(true);
        const auto until = Clock::now() + kMessageTimeout;
        // The idle limits count in seconds: marked in use once a second at
        // most, not at every message.
        if (until - last_touch > std::chrono::seconds(1)) {
            last_touch = until;
            std::lock_guard lock(mutex_);
            s.last_used = conn->last_activity = Clock::now();
        }
        const bool data = h.type == hs::Data || h.type == hs::DataEnd;
        if (!s.paired.load()) {
            send_text(fd, hs::FatalError, hs::fatal_no_async_channel, "no asynchronous channel yet");
            reason = "used before its asynchronous channel";
            break;
        }
        if (data && h.length > options_.max_message) {
            // Refused whole; the session goes on.
            send_text(fd, hs::Error, hs::error_message_too_large,
                      "larger than the maximum message size " + std::to_string(options_.max_message));
            if (reader.skip(h.length, until) != hs::Reader::Status::ok) {
                reason = "incomplete message";
                break;
            }
            continue;
        }
        if (!data && h.length > kMaxControlPayload) {
            send_text(fd, hs::FatalError, hs::fatal_bad_header, "payload too long for its message type");
            reason = "payload too long for its message type";
            break;
        }
        if (reader.payload(static_cast<std::size_t>(h.length), &payload, until) != hs::Reader::Status::ok) {
            reason = "incomplete message";
            break;
        }
        // A client message ends the wait for the last reply: told taken,
        // or, in synchronized mode, taken or given up by the client.
        if ((h.type == hs::Data || h.type == hs::DataEnd || h.type == hs::Trigger) &&
            ((h.control & kRmtDelivered) != 0 || !s.overlapped.load())) {
            s.reply_unread.store(false);
        }
        switch (h.type) {
        case hs::Data:
        case hs::DataEnd: {
            if (s.clearing.load()) break;  // sent before the clear: discarded
            if (!hislip_wait_access(s, give_up)) break;
            const bool end = h.type == hs::DataEnd;
            query = query || std::memchr(payload.data(), '?', payload.size()) != nullptr;
            const ViStatus w = hislip_write(s, fd, payload, end);
            if (w < VI_SUCCESS && !s.clearing.load() && !s.ended.load()) {
                send_text(fd, hs::Error, hs::error_unidentified, "the device did not take the message: VISA status " +
                                                                     status_text(w));
                query = false;
            }
            if (end) {
                const bool respond = query;
                query = false;
                if (respond && w >= VI_SUCCESS && !hislip_respond(s, reader, h.parameter)) reason = "reply not accepted";
            }
            s.last_done_id.store(h.parameter);
            break;
        }
        case hs::Trigger:
            if (s.clearing.load() || !hislip_wait_access(s, give_up)) break;
            if (const auto io = device_turn(s, kCatchUp); io.owns_lock()) visa::viAssertTrigger(s.vi, VI_TRIG_PROT_DEFAULT);
            s.last_done_id.store(h.parameter);
            break;
        case hs::DeviceClearComplete: {
            // The client's choice of mode takes effect here.
            const bool overlapped = (h.control & 1) != 0;
            s.overlapped.store(overlapped);
            s.reply_unread.store(false);
            query = false;
            s.last_done_id.store(hs::kFirstMessageId - 2);
            s.clearing.store(false);
            if (!send_message(fd, hs::DeviceClearAcknowledge, overlapped ? 1 : 0, 0)) reason = "reply not accepted";
            break;
        }
        default:
            send_text(fd, hs::Error, h.type >= hs::FirstVendorType ? hs::error_unrecognized_vendor_type
                                                                    : hs::error_unrecognized_type,
                      "message type " + std::to_string(h.type) + " is not served on the synchronous channel");
        }
        if (reason != nullptr) break;
    }
    s.sync_busy.store(false);
    if (stopping.load()) reason = nullptr;
    if (reason != nullptr) log_line("HiSLIP session %u: synchronous channel closed: %s", static_cast<unsigned>(s.id), reason);
}

ViStatus Gateway::hislip_write(HislipSession& s, int fd, const std::vector<std::uint8_t>& data, bool end) {
    // END goes with the last byte; an empty DataEnd has no byte to carry it.
    if (data.empty()) return VI_SUCCESS;
    if (s.send_end != (end ? 1 : 0) &&
        visa::viSetAttribute(s.vi, VI_ATTR_SEND_END_EN, end ? VI_TRUE : VI_FALSE) >= VI_SUCCESS) {
        s.send_end = end ? 1 : 0;
    }
    // In slices (the session's timeout), so that a device clear, a hung-up
    // client or shutdown ends a write the device does not take; another
    // program's lock is waited for as such a device is.
    std::size_t done = 0;
    auto progress = Clock::now();
    auto give_up = [&] { return s.clearing.load() || s.ended.load() || peer_hung_up(fd); };
    bool locked_out = false;
    for (;;) {
        ViUInt32 written = 0;
        ViStatus st = VI_ERROR_TMO;  // a slice in which the device was busy with another client
        if (const auto io = device_turn(s, kReadSlice); io.owns_lock()) {
            visa::ExclusiveLock borrowed;
            st = locked_out ? borrow_lock(s, borrowed, give_up) : VI_SUCCESS;
            if (st >= VI_SUCCESS)
                st = visa::viWrite(s.vi, data.data() + done, static_cast<ViUInt32>(data.size() - done), &written);
        }
        done += written;
        if (written > 0) progress = Clock::now();
        locked_out = kept_out(s, st);
        if (!locked_out && (st != VI_ERROR_TMO || done == data.size())) return st;
        if (give_up() || stopping.load()) return VI_ERROR_ABORT;
        if (Clock::now() - progress > kResponseWait) return st;
    }
}

bool Gateway::hislip_respond(HislipSession& s, hs::Reader& reader, std::uint32_t message_id) {
    const int fd = reader.fd();
    // Messages no longer than either side's maximum.
    const std::size_t chunk = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(s.client_max.load(), 1, options_.max_message));
    thread_local std::vector<std::uint8_t> buffer;
    if (buffer.size() < chunk) buffer.resize(chunk);
    std::size_t have = 0;
    auto progress = Clock::now();
    auto give_up = [&] { return s.clearing.load() || s.ended.load() || peer_hung_up(fd); };
    bool locked_out = false;  // another program holds the module: waited for as a reply that is late
    for (;;) {
        ViUInt32 got = 0;
        ViStatus st = VI_ERROR_TMO;  // a slice in which the device was busy with another client
        if (const auto io = device_turn(s, kReadSlice); io.owns_lock()) {
            visa::ExclusiveLock borrowed;
            st = locked_out ? borrow_lock(s, borrowed, give_up) : VI_SUCCESS;
            if (st >= VI_SUCCESS) st = visa::viRead(s.vi, buffer.data() + have, static_cast<ViUInt32>(chunk - have), &got);
            // Marked within the device's turn, so that a status query sees
            // MAV either from the device or from here.
            if (got > 0 || st == VI_SUCCESS || st == VI_SUCCESS_TERM_CHAR) s.reply_unread.store(true);
        }
        have += got;
        if (got > 0) progress = Clock::now();
        locked_out = kept_out(s, st);
        if (locked_out) st = VI_ERROR_TMO;
        if (st == VI_SUCCESS || st == VI_SUCCESS_TERM_CHAR) {
            return send_message(fd, hs::DataEnd, 0, message_id, buffer.data(), have);
        }
        if (have == chunk && (st >= VI_SUCCESS || st == VI_ERROR_TMO)) {
            if (!send_message(fd, hs::Data, 0, message_id, buffer.data(), have)) return false;
            have = 0;
            continue;
        }
        if (st != VI_ERROR_TMO) {
            return send_text(fd, hs::Error, hs::error_unidentified, "reading the reply failed: VISA status " +
                                                                        status_text(st));
        }
        if (s.clearing.load() || s.ended.load() || stopping.load() || peer_hung_up(fd)) return true;
        if (!s.overlapped.load() && (reader.buffered() > 0 || readable(fd))) {
            // Synchronized: the client has gone on without this reply.
            send_async(s, hs::AsyncInterrupted, 0, message_id);
            return send_message(fd, hs::Interrupted, 0, message_id);
        }
        if (Clock::now() - progress > kResponseWait) {
            return send_text(fd, hs::Error, hs::error_unidentified, "no reply from the device");
        }
    }
}

}  // namespace gw
