// The record of every write the modules received, kept in a ring allocated once.
#include "chassis.h"

#include <string_view>

#include "chassis_util.h"

namespace kxsim {

void Traffic::add(uint32_t instrument, std::string_view bytes) {
    if (!on_.load(std::memory_order_relaxed)) return;
    bytes = bytes.substr(0, kEntryLimit);
    std::lock_guard<std::mutex> g(mutex_);
    if (ring_.empty()) ring_.resize(kCapacity);
    while (count_ > 0 && (count_ == kCapacity || total_ + bytes.size() > kByteBudget)) drop_oldest();
    auto& entry = ring_[(head_ + count_) % kCapacity];
    entry.first = instrument;
    entry.second.assign(bytes.data(), bytes.size());  // reuses the slot's storage on the hot path
    total_ += bytes.size();
    ++count_;
}

void Traffic::drop_oldest() {
    auto& entry = ring_[head_];
    total_ -= entry.second.size();
    if (entry.second.capacity() > 1024)
        std::string().swap(entry.second);
    else
        entry.second.clear();
    head_ = (head_ + 1) % kCapacity;
    --count_;
}

void Traffic::clear() {
    while (count_ > 0) drop_oldest();
    head_ = 0;
}

const std::pair<uint32_t, std::string>* Traffic::at(size_t index) const {
    return index < count_ ? &ring_[(head_ + index) % kCapacity] : nullptr;
}

}  // namespace kxsim
