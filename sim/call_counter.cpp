#include "call_counter.h"

#include <algorithm>

#include "thread_part.h"

namespace kxsim {

namespace {
using ThreadShard = ThreadPart<CallCounter, CallCounter::Shard>;
}  // namespace

void CallCounter::adopt(Shard& s) {
    std::lock_guard<std::mutex> g(mutex_);
    shards_.push_back(&s);
}

void CallCounter::release(Shard& s) {
    std::lock_guard<std::mutex> g(mutex_);
    for (size_t i = 0; i < kSlots; ++i) retired_[i] += s.n[i].load(std::memory_order_relaxed);
    shards_.erase(std::remove(shards_.begin(), shards_.end(), &s), shards_.end());
}

void CallCounter::count(size_t slot) {
    // Calls from exit handlers, after the thread's shard is gone, count under the lock.
    if (ThreadShard::gone()) {
        std::lock_guard<std::mutex> g(mutex_);
        ++retired_[slot];
        return;
    }
    // Only this thread writes its shard: a plain increment, no locked instruction.
    std::atomic<unsigned long>& n = ThreadShard::of(*this).n[slot];
    n.store(n.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

unsigned long CallCounter::sum(size_t slot) const {
    unsigned long total = retired_[slot];
    for (const Shard* s : shards_) total += s->n[slot].load(std::memory_order_relaxed);
    return total;
}

unsigned long CallCounter::total(size_t slot) const {
    std::lock_guard<std::mutex> g(mutex_);
    return sum(slot) - base_[slot];
}

void CallCounter::clear() {
    std::lock_guard<std::mutex> g(mutex_);
    for (size_t i = 0; i < kSlots; ++i) base_[i] = sum(i);
}

}  // namespace kxsim
