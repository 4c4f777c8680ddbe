// Calls per operation, counted by each thread in counters of its own so that
// threads calling at once never write to a common cache line; a total adds
// up the threads' counters and those of threads that have ended.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

namespace kxsim {

template <class, class>
class ThreadPart;

class CallCounter {
public:
    static constexpr size_t kSlots = 128;

    CallCounter() = default;
    CallCounter(const CallCounter&) = delete;
    CallCounter& operator=(const CallCounter&) = delete;

    // Counts one call of `slot` (below kSlots) on the calling thread.
    void count(size_t slot);
    // Calls of `slot` since the last clear().
    unsigned long total(size_t slot) const;
    void clear();

    struct Shard {
        std::atomic<unsigned long> n[kSlots] = {};
    };

private:
    template <class, class>
    friend class ThreadPart;
    void adopt(Shard& s);    // a thread's shard, on its first count
    void release(Shard& s);  // when the thread ends: its counts are kept
    unsigned long sum(size_t slot) const;  // under mutex_

    mutable std::mutex mutex_;
    std::vector<Shard*> shards_;
    unsigned long retired_[kSlots] = {};  // counts of threads that have ended
    unsigned long base_[kSlots] = {};     // the sums at the last clear
};

}  // namespace kxsim
