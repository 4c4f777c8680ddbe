// Waiting for the peer's next bytes on a chassis-server connection (its
// socket, or its rings of shared memory): a call's
// reply (the library's client mode) or a client's next call (the server).
//
// While both sides run, these come within microseconds, and finding them by
// looking (non-blocking recv) costs less than sleeping in poll and being
// woken. Looking costs a core, though: on a busy machine, or with more
// lookers than cores, they take the cores from the threads that would
// answer them (a fixed look of 100 us that never gave its core away served
// fewer calls from 16 clients than from 8, and on a loaded machine fewer
// than sleeping in poll at once). So the look is bounded twice:
//  - by what the last wait took: four times that, from kMinSpin to kMaxSpin
//    (a reply that came after 10 us is looked for 40 us next time; after a
//    wait longer than kMaxSpin, an idle peer, half as long as before);
//  - and every unsuccessful look gives the core to any thread ready to run
//    on it (sched_yield), so looking only uses a core nobody else wants;
//    only the first few looks at shared memory (kQuickLooks, a few
//    microseconds) keep the core, since a peer running on another core
//    answers within them and a yield costs a system call each time.
// After the look, the caller blocks: in poll, or on the ring's futex.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <sched.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace kxsim {

// Tells the core that this thread is waiting in a loop (it then spends less
// power and leaves more to its sibling thread).
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

class SpinWait {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kMaxSpin = std::chrono::microseconds(100);
    static constexpr auto kMinSpin = std::chrono::microseconds(20);
    static constexpr int kQuickLooks = 64;  // with a pause between: a few microseconds

    // Looks for bytes on `fd` for at most the current bound. Returns recv's
    // count (> 0), 0 at the peer's end, -1 on an error, or kNothing when
    // nothing came in the bound and the caller is to block (and then call
    // `arrived` when its bytes come).
    static constexpr ssize_t kNothing = -2;
    ssize_t look(int fd, void* buf, size_t len) {
        start_ = Clock::now();
        const auto end = start_ + bound_;
        for (;;) {
            ssize_t n = recv(fd, buf, len, MSG_DONTWAIT);
            if (n > 0) {
                arrived();
                return n;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return n;
            if (Clock::now() >= end) return kNothing;
            sched_yield();
        }
    }

    // The same look for anything `ready` says has come (true), such as
    // bytes in a ring of shared memory, first kQuickLooks times in a row;
    // false: the caller is to block.
    template <class Ready>
    bool look_for(Ready&& ready) {
        start_ = Clock::now();
        // A peer on another core often answers within a microsecond or two:
        // a few looks without a system call find that (yielding at once
        // costs a system call and, on a busy machine, a switch to another
        // thread every time).
        for (int i = 0; i < kQuickLooks; ++i) {
            if (ready()) {
                arrived();
                return true;
            }
            relax();
        }
        const auto end = start_ + bound_;
        for (;;) {
            if (ready()) {
                arrived();
                return true;
            }
            if (Clock::now() >= end) return false;
            sched_yield();
        }
    }

    // The bytes looked for came (after a blocking wait, or while looking).
    void arrived() {
        const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_);
        if (took <= kMaxSpin) bound_ = std::clamp<std::chrono::nanoseconds>(4 * took, kMinSpin, kMaxSpin);
        else bound_ = std::max<std::chrono::nanoseconds>(bound_ / 2, kMinSpin);
    }

private:
    Clock::time_point start_{};
    std::chrono::nanoseconds bound_ = kMaxSpin;
};

}  // namespace kxsim
