// What the gateway's source files share: the read slice, the link and
// connection records and the Gateway class, whose members are defined by
// concern in gateway.cpp (listeners, accept loop, running), connection.cpp (a
// core or abort connection's thread and its dispatch), links.cpp (the link
// table and the device locks), device_io.cpp (reads, writes and their abort),
// interrupts.cpp (service requests and the interrupt channel), raw_port.cpp
// (the raw SCPI port), hislip.cpp (HiSLIP sessions) and mdns.cpp (what is
// published by mDNS/DNS-SD). Not installed; gateway.h is the interface.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devices.h"
#include "program_log.h"
#include "gateway.h"
#include "hislip_wire.h"
#include "mdns.h"
#include "module_lock.h"
#include "rpc_wire.h"
#include "visa_binding.h"

namespace gw {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest a single VISA read or write waits before the gateway looks for
// an abort, a hung-up client or shutdown.
constexpr milliseconds kReadSlice{100};

using kxlog::log_line;

// Set by SIGINT and SIGTERM: whatever waits looks at it to end at shutdown.
extern std::atomic<bool> stopping;

// Socket helpers (sockets.cpp).
std::string address_text(std::uint32_t host_order);
// Waits (poll) until fd is readable/writable or the deadline passes.
bool wait_fd(int fd, short events, Clock::time_point deadline);
bool send_all(int fd, const std::uint8_t* data, std::size_t size, Clock::time_point deadline);
// Sends the parts in order with gathering writes (the parts are used up).
bool send_parts(int fd, iovec* parts, int count, Clock::time_point deadline);
// Sends body and tail as one RPC record (a single last fragment).
bool send_record(int fd, const std::vector<std::uint8_t>& body, const ReplyTail& tail, Clock::time_point deadline);
bool peer_hung_up(int fd);

// VISA statuses as VXI-11 errors.
long vxi_error(ViStatus status);

// VISA locks on the gateway's own sessions, which are what other programs
// on the chassis see of its clients' locks. Each is taken with the device's
// I/O lock held (the caller's, or taken here), so the gateway's sessions
// meet each other's VISA locks only where the gateway's lock table says a
// client holds the device: a client that found the table free with the I/O
// lock held knows that a VISA lock it meets is another program's.
//
// viLock until deadline, asked again every read slice so that give_up and
// shutdown are looked at (VI_ERROR_ABORT then). key: the access key of a
// shared lock, VI_NULL for an exclusive one.
ViStatus lock_session(ViSession vi, ViAccessMode mode, const char* key, Clock::time_point deadline,
                      const std::function<bool()>& give_up);
// The same with the device's I/O lock taken for the wait (after the
// transfer under way, however long the lock's deadline) and let go after it.
ViStatus lock_session_in_turn(Device& device, ViSession vi, ViAccessMode mode, const char* key,
                              Clock::time_point deadline, const std::function<bool()>& give_up);
// A HiSLIP lock string as a VISA access key: as it is where VISA can carry
// it (shorter than 256 bytes, no NUL), else a key derived from all of it.
std::string visa_access_key(const std::string& lock_string);

struct Connection;
class WebServer;

struct Link {
    long id = 0;
    Device* device = nullptr;
    std::string name;  // as the client asked for it
    ViSession vi = VI_NULL;
    // The link holds an exclusive VISA lock on vi beside its entry in the
    // gateway's lock table (false too where the library has no locks).
    bool visa_locked = false;
    // The line last logged for another program's lock on the link's device,
    // so that a client that keeps trying is logged once.
    std::string refusal_logged;
    Connection* conn = nullptr;
    std::atomic<bool> abort{false};
    Clock::time_point last_used = Clock::now();
    // The session's attributes as last set, so that they are set only when
    // a request changes them.
    ViUInt32 tmo = 0xFFFFFFFEu;
    int termchar = -1;
    int termchar_en = -1;
    int send_end = -1;
    // Service requests.
    std::vector<char> srq_handle;
    std::thread srq_thread;
    std::atomic<bool> srq_stop{false};
    bool srq_on = false;
};

// Logs that another program's lock refused a link's request (waits false)
// or keeps it waiting up to wait_ms, naming the holders where the VISA
// library can; once while that stays the same, so that a client that keeps
// trying is not logged at every try.
void log_refusal(Link& link, const char* request, bool waits, u_long wait_ms);

enum class Channel { core, abort, raw, hislip };

struct HislipSession;

struct Connection {
    int fd = -1;
    Channel channel = Channel::core;
    std::uint32_t peer_address = 0;
    std::string peer;  // "a.b.c.d:port"
    std::vector<std::shared_ptr<Link>> links;
    std::atomic<bool> has_links{false};
    std::atomic<bool> done{false};
    std::atomic<bool> evicted{false};  // closed to make room for a newer connection
    Clock::time_point last_activity = Clock::now();  // guarded by the gateway mutex
    std::thread thread;
    std::vector<char> read_buffer;  // device_read's bytes until the reply is encoded
    // Interrupt channel (core connections).
    std::mutex intr_mutex;
    int intr_fd = -1;
    std::uint32_t intr_prog = 0;
    std::uint32_t intr_vers = 0;
    std::uint32_t intr_xid = 0;
};

class Gateway {
public:
    explicit Gateway(const Options& options) : options_(options) {}
    int run();

private:
    // Listeners.
    int open_listener(int port, int* bound_port);
    void accept_one(int listener, Channel channel);
    void reap(bool all);
    // Connections.
    void serve(Connection* conn);
    void serve_raw(Connection* conn);
    std::unique_lock<FifoLock> raw_turn(Connection* conn, Device* device);
    bool raw_line(Connection* conn, Device* device, ViSession vi, const std::string& line, std::vector<char>& reply);
    // tail: bytes that end the reply, sent from where they lie (a device_read's data).
    bool handle_record(Connection* conn, std::span<const std::uint8_t> record, std::vector<std::uint8_t>* reply,
                       ReplyTail* tail);
    void housekeeping(Connection* conn);
    void close_connection(Connection* conn, const char* reason);
    // Core procedures.
    Create_LinkResp do_create_link(Connection* conn, const Create_LinkParms& p);
    Device_WriteResp do_write(Connection* conn, const Device_WriteParms& p);
    Device_ReadResp do_read(Connection* conn, const Device_ReadParms& p, std::vector<char>* buffer);
    Device_ReadStbResp do_readstb(Connection* conn, const Device_GenericParms& p);
    Device_Error do_generic(Connection* conn, std::uint32_t proc, const Device_GenericParms& p);
    Device_Error do_lock(Connection* conn, const Device_LockParms& p);
    Device_Error do_unlock(Connection* conn, long lid);
    Device_Error do_enable_srq(Connection* conn, const Device_EnableSrqParms& p);
    Device_Error do_destroy_link(Connection* conn, long lid);
    Device_Error do_create_intr_chan(Connection* conn, const Device_RemoteFunc& p);
    Device_Error do_destroy_intr_chan(Connection* conn);
    Device_Error do_abort(Connection* conn, long lid);
    // Links, locks, service requests.
    std::shared_ptr<Link> own_link(Connection* conn, long lid);
    // The link for an I/O request, once no other link's lock stands in the
    // way; nullptr with *error set otherwise.
    std::shared_ptr<Link> begin_io(Connection* conn, long lid, long flags, u_long lock_timeout, long* error);
    void destroy(Connection* conn, const std::shared_ptr<Link>& link, const char* reason);
    long acquire_lock(Device* device, long holder, std::uint32_t timeout_ms, const std::atomic<bool>* abort);
    // key "": exclusive; otherwise shared with the holders of the same key.
    // waiting, when given, is called once with the mutex held when the
    // request has taken its place in the queue and must wait: what it says
    // (a log line) is then true of the order the lock is granted in.
    long acquire_lock(Device* device, long holder, const std::string& key, std::uint32_t timeout_ms,
                      const std::function<bool()>& give_up, const std::function<void()>& waiting = {});
    // With the mutex held: may this holder do I/O on the device now?
    bool may_access(const Device* device, long holder) const;
    // With the mutex held: 1 when the holder's exclusive lock was released,
    // 2 its shared lock, 0 when it held none.
    int release_lock_locked(const Device* device, long holder);
    // With the mutex held: drops a lock just granted whose VISA lock was
    // refused (key "": the exclusive one, else the shared one).
    void withdraw_lock_locked(const Device* device, long holder, const std::string& key);
    // A link's lock in the table and its VISA lock, by the deadline.
    long lock_link(Link& link, Clock::time_point deadline, const char* request);
    long await_unlocked(Link& link, long flags, std::uint32_t lock_timeout_ms);
    void release_locks_of(long holder);
    void set_tmo(Link& link, ViUInt32 ms);
    void set_attr(Link& link, int* cache, ViAttr attr, int value);
    void srq_loop(Link* link);
    void stop_srq(Link& link);
    void send_srq(Connection* conn, const std::vector<char>& handle);
    void close_intr(Connection* conn);
    // mDNS/DNS-SD (mdns.cpp).
    void publish_services(Mdns& mdns, bool registered);
    // HiSLIP (hislip.cpp).
    void serve_hislip(Connection* conn);
    void hislip_sync(Connection* conn, const std::shared_ptr<HislipSession>& session, hislip::Reader& reader);
    void hislip_async(Connection* conn, const std::shared_ptr<HislipSession>& session, hislip::Reader& reader);
    // A session for the sub-address; nullptr with the FatalError's code
    // and text when there is none to be had.
    std::shared_ptr<HislipSession> hislip_open(Connection* conn, const std::string& sub, std::uint8_t* fatal,
                                               std::string* why);
    void hislip_leave(const std::shared_ptr<HislipSession>& session, Connection* conn);
    ViStatus hislip_write(HislipSession& s, int fd, const std::vector<std::uint8_t>& data, bool end);
    bool hislip_respond(HislipSession& s, hislip::Reader& reader, std::uint32_t message_id);
    bool hislip_wait_access(HislipSession& s, const std::function<bool()>& give_up);
    void hislip_lock(HislipSession& s, const hislip::Header& h, const std::string& key);
    void hislip_clear(HislipSession& s);
    void hislip_srq_loop(HislipSession* s);
    // The web pages (http_gateway.cpp): nullptr with *failed false when
    // they are off, with *failed true when they cannot be served.
    std::unique_ptr<WebServer> start_web(bool* failed);

    Options options_;
    Devices devices_;
    ViSession rm_ = VI_NULL;
    int core_port_ = 0;
    int abort_port_ = 0;
    int raw_port_ = 0;
    std::size_t max_record_ = 0;

    std::mutex mutex_;
    std::condition_variable lock_changed_;
    std::map<long, std::shared_ptr<Link>> links_;
    std::map<const Device*, long> lock_owner_;  // the id of the link holding each locked device
    std::map<const Device*, std::deque<long>> lock_queue_;  // links waiting for each device's lock
    // Shared locks: the owner above is kSharedLockOwner while only shared
    // holders hold the device (an exclusive owner that also shares it stays
    // the owner).
    static constexpr long kSharedLockOwner = -1;
    struct SharedLock {
        std::string key;
        std::set<long> holders;
    };
    std::map<const Device*, SharedLock> shared_locks_;
    std::map<std::uint16_t, std::shared_ptr<HislipSession>> hislip_sessions_;
    std::uint16_t next_session_id_ = 1;
    int hislip_port_ = 0;
    int http_port_ = -1;  // the web pages' port; -1: not served
    int link_slots_ = 0;                          // links, and links being created
    long next_link_id_ = 1;
    std::list<std::unique_ptr<Connection>> connections_;
    std::atomic<int> visa_sessions_{0};
};

}  // namespace gw
