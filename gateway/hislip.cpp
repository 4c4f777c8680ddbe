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

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace gw {
namespace hs = hislip;

namespace {

// The first message after a connection is made.
constexpr std::chrono::seconds kInitTimeout{10};
// A message must arrive whole within this time of its first byte.
constexpr std::chrono::seconds kMessageTimeout{10};
// A synchronous channel's asynchronous partner must come within this time.
constexpr std::chrono::seconds kPairTimeout{10};
// A reply whose next byte takes longer than this is given up.
constexpr std::chrono::seconds kResponseWait{60};
// Payload of anything but Data and DataEnd: sub-addresses, lock keys, sizes.
constexpr std::uint64_t kMaxControlPayload = 256;
// How long a lock release or a device clear waits for the synchronous
// channel to finish what it has in hand.
constexpr milliseconds kCatchUp{5000};
// How often a session looks for its device's service requests.
constexpr milliseconds kSrqPoll{10};
// Status byte bits: message available, requesting service.
constexpr std::uint8_t kMav = 0x10;
constexpr std::uint8_t kRqs = 0x40;
// Control code bit of the client's Data, DataEnd, Trigger and AsyncStatusQuery:
// it has taken the last reply whole (RMT-delivered).
constexpr std::uint8_t kRmtDelivered = 0x01;

bool send_message(int fd, std::uint8_t type, std::uint8_t control, std::uint32_t parameter, const void* payload = nullptr,
                  std::size_t length = 0) {
    // The header (as hs::encode writes it) and the payload in one gathering
    // write: a reply's data goes out from the read buffer, not copied.
    std::uint8_t header[hs::kHeaderSize] = {'H', 'S', type, control};
    for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<std::uint8_t>(parameter >> (24 - 8 * i));
    hs::put_u64(header + 8, length);
    iovec parts[2] = {{header, sizeof header}, {const_cast<void*>(payload), length}};
    return send_parts(fd, parts, 2, Clock::now() + std::chrono::seconds(30));
}

bool send_text(int fd, std::uint8_t type, std::uint8_t control, const std::string& text) {
    return send_message(fd, type, control, 0, text.data(), text.size());
}

bool send_async(HislipSession& s, std::uint8_t type, std::uint8_t control, std::uint32_t parameter,
                const void* payload = nullptr, std::size_t length = 0) {
    std::lock_guard lock(s.async_mutex);
    return s.async_fd >= 0 && send_message(s.async_fd, type, control, parameter, payload, length);
}

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

std::string status_text(ViStatus st) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(st));
    return text;
}

// The device's one I/O lock (Device::io), taken as a VXI-11 link takes it:
// for one slice of a transfer or one operation, so that no raw line's query
// and reply have a HiSLIP transfer between them. Waited for at most `wait`.
std::unique_lock<FifoLock> device_turn(const HislipSession& s, Clock::duration wait) {
    return std::unique_lock(s.device->io, Clock::now() + wait);
}

// Before a slice's transfer that another program's VISA lock kept out, with
// the device's I/O lock held: the slice asks for the lock and makes its
// transfer under it once it is had. VI_SUCCESS when the transfer may go
// ahead; VI_ERROR_RSRC_LOCKED while the other program keeps the module.
ViStatus borrow_lock(HislipSession& s, visa::ExclusiveLock& borrowed, const std::function<bool()>& give_up) {
    const ViStatus st = lock_session(s.vi, VI_EXCLUSIVE_LOCK, VI_NULL, Clock::now() + kReadSlice, give_up);
    if (st == VI_ERROR_NSUP_OPER) return VI_SUCCESS;
    if (st < VI_SUCCESS) return visa::lock_refused(st) ? VI_ERROR_RSRC_LOCKED : st;
    borrowed.adopt(s.vi);
    s.refusal_logged.clear();
    return VI_SUCCESS;
}

// Whether a transfer's status says that another program holds the module:
// the session's own VISA lock would have let it through. Logged once while
// the holders stay the same.
bool kept_out(HislipSession& s, ViStatus st) {
    if (st != VI_ERROR_RSRC_LOCKED || s.visa_exclusive.load() || s.visa_shared.load()) return false;
    std::string holders = visa::lock_holders(s.vi);
    if (holders.empty()) holders = "another program";
    if (holders != s.refusal_logged) {
        s.refusal_logged = holders;
        log_line("HiSLIP session %u waits: %s is in use by %s", static_cast<unsigned>(s.id), s.device->resource.c_str(),
                 holders.c_str());
    }
    return true;
}

}  // namespace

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

// ------------------------------------------------------- asynchronous channel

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
