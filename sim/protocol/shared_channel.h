// A connection's bytes through shared memory instead of its socket.
//
// A call and its reply cost two trips through the kernel on a socket (a
// write that wakes the peer, a read that sleeps); on a machine whose cores
// are all busy, each trip is a wake-up through the scheduler. Here the
// bytes go through two rings in one region of memory the server makes
// (memfd, sealed so that the client can neither shrink nor grow it) and
// hands to the client over the socket at the start of the connection. A
// side that finds nothing to read (or no room to write) looks again a
// little while (SpinWait) and then sleeps on the ring's futex word, and is
// woken only when it sleeps: a peer that is quick costs no system call.
//
// The socket stays open for the connection's life: the server sees a
// client end on it, and a side asleep on the futex wakes every slice to
// ask `keep_waiting` whether to go on (a client asks whether the server's
// end of the socket is still there), so that a peer that dies never leaves
// the other asleep.
//
// Either side may be faulty: the positions in the region are the other
// side's word only. A side keeps its own position in its own memory and
// ends the connection when the peer's position is impossible; a lost
// wake-up costs one slice, never a hang.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/types.h>

#include "spin_wait.h"

namespace kxsim {

// One direction: the producer has written up to `tail`, the consumer has
// taken up to `head`.
struct alignas(64) SharedRing {
    std::atomic<uint64_t> tail{0};
    char pad1[56];
    std::atomic<uint64_t> head{0};
    char pad2[56];
    std::atomic<uint32_t> seq{0};       // futex word: moved on when a sleeper is to look again
    std::atomic<uint32_t> sleepers{0};  // sides asleep (or about to be) on seq
};

class SharedChannel {
public:
    static constexpr uint32_t kRingBytes = 64 * 1024;  // per direction (a power of two)
    static constexpr uint32_t kMagic = 0x6b787331;

    // The server's side: a new region and the descriptor to hand over
    // (the caller closes it once handed over). nullptr when no region can be made.
    static std::unique_ptr<SharedChannel> create(int& fd);
    // The client's side of the region `fd` names (the caller closes fd).
    // nullptr when it is not a region of this layout.
    static std::unique_ptr<SharedChannel> attach(int fd);
    ~SharedChannel();
    SharedChannel(const SharedChannel&) = delete;
    SharedChannel& operator=(const SharedChannel&) = delete;

    // How a wait goes on: asked after every slice asleep; false ends the wait.
    struct Keep {
        bool (*keep_waiting)(void* context);
        void* context;
        std::chrono::milliseconds slice;
    };

    // Up to len bytes once at least one has come: their count, or -1 when
    // `keep` ended the wait or the peer's position is impossible.
    ssize_t read(void* buf, size_t len, const Keep& keep);
    // All len bytes, waiting for room as the peer takes them: false when
    // `keep` ended the wait or the peer's position is impossible.
    bool write(const void* buf, size_t len, const Keep& keep);

private:
    SharedChannel(void* base, size_t size, bool server);
    template <class Ready>
    bool await(SharedRing& ring, Ready&& ready, const Keep& keep);
    static void wake(SharedRing& ring);

    void* base_;
    size_t size_;
    SharedRing& in_;
    SharedRing& out_;
    const char* in_data_;
    char* out_data_;
    uint64_t head_ = 0;  // of in_: this side's own count of what it took
    uint64_t tail_ = 0;  // of out_: this side's own count of what it wrote
    SpinWait spin_;
};

}  // namespace kxsim
