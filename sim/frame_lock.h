// The chassis-wide lock. Calls on one instrument hold it shared and add the
// instrument's own lock; calls that change what the chassis holds (sessions
// opened and closed, searches, a new chassis, virtual time, the control
// functions) hold it exclusively.
//
// A shared holder writes only a flag of its own thread, on a cache line of
// its own, so that threads working on different instruments never write to
// a common line on the way in or out. An exclusive holder raises the writer
// flag, waits until no thread's flag is up, and holds the one writer mutex;
// a thread that finds the writer flag up lowers its flag again and sleeps
// until the writer is done.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace kxsim {

template <class, class>
class ThreadPart;

class FrameLock {
public:
    FrameLock() = default;
    FrameLock(const FrameLock&) = delete;
    FrameLock& operator=(const FrameLock&) = delete;

    void lock_shared();
    void unlock_shared();
    void lock();
    void unlock();

    struct alignas(64) Reader {
        std::atomic<bool> active{false};
    };

private:
    template <class, class>
    friend class ThreadPart;
    void adopt(Reader& r);    // a thread's flag, on its first shared lock
    void release(Reader& r);  // when the thread ends

    alignas(64) std::atomic<bool> writer_{false};  // read by every shared holder, written by writers only
    alignas(64) char after_writer_ = 0;           // keeps the writers' own state off its line
    std::mutex writers_;  // held by the exclusive holder
    std::mutex wait_mutex_;
    std::condition_variable released_;
    std::mutex readers_mutex_;
    std::vector<Reader*> readers_;
};

}  // namespace kxsim
