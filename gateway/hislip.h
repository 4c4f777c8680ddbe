// A HiSLIP session: its synchronous and asynchronous channels (one
// connection each, one thread each) and what they share. Private to the
// gateway; hislip.cpp serves it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "gateway_internal.h"

namespace gw {

struct HislipSession {
    std::uint16_t id = 0;
    long holder = 0;  // locks are held under this id (the link ids' space)
    Device* device = nullptr;
    std::string name;  // the sub-address as the client gave it
    ViSession vi = VI_NULL;
    std::uint32_t peer_address = 0;
    std::string peer;
    // Guarded by the gateway mutex.
    Connection* sync = nullptr;
    Connection* async = nullptr;
    int channels = 1;  // channel threads still in the session
    Clock::time_point last_used = Clock::now();
    // Whole messages on the asynchronous channel: its own thread, the
    // service-request thread and the synchronous channel's AsyncInterrupted.
    std::mutex async_mutex;
    int async_fd = -1;  // guarded by async_mutex
    std::atomic<bool> paired{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> overlapped{false};
    // From AsyncDeviceClear to DeviceClearComplete.
    std::atomic<bool> clearing{false};
    // The synchronous channel has a message in hand (or bytes of one).
    std::atomic<bool> sync_busy{false};
    std::atomic<std::uint32_t> last_done_id{hislip::kFirstMessageId - 2};
    std::atomic<std::uint64_t> client_max{~std::uint64_t(0)};
    // A service request sent and not yet seen by a status query.
    std::atomic<bool> rqs_pending{false};
    // The gateway has read a reply for the client, which the client has not
    // yet said it took whole (RMT-delivered): the status byte's MAV, since
    // the device's own is clear as soon as the gateway has read the reply.
    std::atomic<bool> reply_unread{false};
    std::thread srq_thread;
    std::atomic<bool> srq_stop{false};
    bool srq_on = false;
    // The session attributes as last set.
    int send_end = -1;
    // The VISA locks on vi that show the session's locks to other programs
    // (false too where the library has no locks): set and cleared by the
    // asynchronous channel, read by the synchronous one.
    std::atomic<bool> visa_exclusive{false};
    std::atomic<bool> visa_shared{false};
    // The holders last logged as keeping the session's transfers waiting
    // (the synchronous channel's).
    std::string refusal_logged;
};

}  // namespace gw
