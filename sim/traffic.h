// The record of the writes the modules received: a ring of the last
// kCapacity writes, each cut to kEntryLimit bytes, kByteBudget bytes in all.
// Writes to different instruments may be added at once (a lock of its own,
// a leaf of the chassis' lock order); reading and clearing happen in
// exclusive calls of the chassis.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kxsim {

class Traffic {
public:
    static constexpr size_t kCapacity = 65536;
    static constexpr size_t kEntryLimit = 64 * 1024;    // bytes kept of one write
    static constexpr size_t kByteBudget = 64u << 20;    // bytes kept in all

    void add(uint32_t instrument, std::string_view bytes);
    void clear();
    size_t count() const { return count_; }
    const std::pair<uint32_t, std::string>* at(size_t index) const;
    void set_recording(bool on) { on_.store(on, std::memory_order_relaxed); }

private:
    std::atomic<bool> on_{true};
    std::mutex mutex_;
    void drop_oldest();
    std::vector<std::pair<uint32_t, std::string>> ring_;
    size_t head_ = 0, count_ = 0, total_ = 0;
};

}  // namespace kxsim
