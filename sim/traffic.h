// The record of the writes the modules received: the last kCapacity writes,
// each cut to kEntryLimit bytes, kByteBudget bytes in all.
//
// Threads working on different instruments record at once without meeting:
// each thread keeps the writes it passed on in a ring of its own (allocated
// once, on its first write), stamped with the monotonic clock as the call
// read it. A call that starts after another has ended reads a later clock,
// so the stamps order the writes as the calls were ordered; writes of one
// thread keep their own order, and only calls under way at the same moment
// may share a stamp. Writes are added only within calls of the chassis;
// reading and clearing happen in its exclusive calls, which merge the rings
// (and what threads that have ended left behind) into one list in that order
// and keep its newest part within the limits, exactly what one ring of those
// limits would hold. The rings' lock is a leaf of the chassis' lock order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kxsim {

template <class, class>
class ThreadPart;

class Traffic {
public:
    static constexpr size_t kCapacity = 65536;
    static constexpr size_t kEntryLimit = 64 * 1024;    // bytes kept of one write
    static constexpr size_t kByteBudget = 64u << 20;    // bytes kept in all

    Traffic() = default;
    Traffic(const Traffic&) = delete;
    Traffic& operator=(const Traffic&) = delete;

    // stamp: the steady clock in nanoseconds, as the calling call read it.
    void add(uint32_t instrument, std::string_view bytes, int64_t stamp);
    void clear();
    size_t count() const;
    // A copy of the index-th write, oldest first; false when there is none.
    bool at(size_t index, uint32_t& instrument, std::string& bytes) const;
    void set_recording(bool on) { on_.store(on, std::memory_order_relaxed); }

    struct Entry {
        int64_t stamp = 0;
        uint64_t seq = 0;  // within its ring
        std::pair<uint32_t, std::string> write;  // instrument index, bytes
    };
    // The newest writes of one thread within the limits, oldest first from head.
    struct Ring {
        std::vector<Entry> slots;
        size_t head = 0, count = 0, total = 0;
        uint64_t pushes = 0;
        void push(int64_t stamp, uint32_t instrument, std::string_view bytes);
        void drop_oldest();
        void clear();
    };

private:
    template <class, class>
    friend class ThreadPart;
    void adopt(Ring& r);    // a thread's ring, on its first write
    void release(Ring& r);  // when the thread ends: its writes are retired
    void build_view() const;  // under mutex_

    uint64_t pushes() const;  // under mutex_: writes added to the rings so far

    std::atomic<bool> on_{true};
    mutable std::mutex mutex_;    // rings_, retired_ and the merged list
    std::vector<Ring*> rings_;
    std::vector<Entry> retired_;  // from threads that have ended, in no order
    // The merged list, valid while nothing was added or cleared since.
    mutable std::vector<const Entry*> view_;
    mutable uint64_t view_pushes_ = 0;
    mutable bool view_valid_ = false;
};

}  // namespace kxsim
