#include "call_counter.h"

#include <algorithm>

namespace kxsim {

struct ShardRegistration {
    CallCounter* counter = nullptr;
    CallCounter::Shard shard;
    ~ShardRegistration();
};

namespace {
thread_local ShardRegistration registration;
thread_local bool registration_gone = false;  // calls from exit handlers count under the lock
}  // namespace

ShardRegistration::~ShardRegistration() {
    if (counter) counter->remove(&shard);
    registration_gone = true;
}

CallCounter::Shard& CallCounter::shard() {
    if (registration.counter != this) {
        std::lock_guard<std::mutex> g(mutex_);
        shards_.push_back(&registration.shard);
        registration.counter = this;
    }
    return registration.shard;
}

void CallCounter::remove(Shard* s) {
    std::lock_guard<std::mutex> g(mutex_);
    for (size_t i = 0; i < kSlots; ++i) retired_[i] += s->n[i].load(std::memory_order_relaxed);
    shards_.erase(std::remove(shards_.begin(), shards_.end(), s), shards_.end());
}

void CallCounter::count(size_t slot) {
    if (registration_gone) {
        std::lock_guard<std::mutex> g(mutex_);
        ++retired_[slot];
        return;
    }
    // Only this thread writes its shard: a plain increment, no locked instruction.
    std::atomic<unsigned long>& n = shard().n[slot];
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
