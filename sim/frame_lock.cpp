#include "frame_lock.h"

#include <algorithm>
#include <thread>

#include "thread_part.h"

namespace kxsim {

// One flag per thread, removed from the lock's list when the thread ends.
// The library has a single FrameLock (the chassis', never freed). Once the
// thread's flag is gone, calls it still makes (from exit handlers) hold the
// lock exclusively instead.
namespace {
using ThreadReader = ThreadPart<FrameLock, FrameLock::Reader>;
}  // namespace

void FrameLock::adopt(Reader& r) {
    std::lock_guard<std::mutex> g(readers_mutex_);
    readers_.push_back(&r);
}

void FrameLock::release(Reader& r) {
    std::lock_guard<std::mutex> g(readers_mutex_);
    readers_.erase(std::remove(readers_.begin(), readers_.end(), &r), readers_.end());
}

void FrameLock::lock_shared() {
    if (ThreadReader::gone()) {
        lock();
        return;
    }
    Reader& r = ThreadReader::of(*this);
    for (;;) {
        r.active.store(true, std::memory_order_seq_cst);
        if (!writer_.load(std::memory_order_seq_cst)) return;
        r.active.store(false, std::memory_order_seq_cst);
        std::unique_lock<std::mutex> l(wait_mutex_);
        released_.wait(l, [&] { return !writer_.load(std::memory_order_seq_cst); });
    }
}

void FrameLock::unlock_shared() {
    if (ThreadReader::gone()) {
        unlock();
        return;
    }
    ThreadReader::of(*this).active.store(false, std::memory_order_release);
}

void FrameLock::lock() {
    writers_.lock();
    writer_.store(true, std::memory_order_seq_cst);
    std::lock_guard<std::mutex> g(readers_mutex_);
    for (Reader* r : readers_)
        while (r->active.load(std::memory_order_seq_cst)) std::this_thread::yield();
}

void FrameLock::unlock() {
    {
        std::lock_guard<std::mutex> g(wait_mutex_);
        writer_.store(false, std::memory_order_seq_cst);
    }
    released_.notify_all();
    writers_.unlock();
}

}  // namespace kxsim
