// The record of every write the modules received, kept in rings allocated once.
#include "traffic.h"

#include <algorithm>

#include "thread_part.h"

namespace kxsim {

namespace {
// Writes from exit handlers, after the thread's ring is gone, go to the retired list.
using ThreadRing = ThreadPart<Traffic, Traffic::Ring>;

void assign(Traffic::Entry& e, int64_t stamp, uint64_t seq, uint32_t instrument, std::string_view bytes) {
    e.stamp = stamp;
    e.seq = seq;
    e.write.first = instrument;
    e.write.second.assign(bytes.data(), bytes.size());  // reuses the slot's storage on the hot path
}

void drop_bytes(std::string& s) {
    if (s.capacity() > 1024)
        std::string().swap(s);
    else
        s.clear();
}
bool older(const Traffic::Entry& a, const Traffic::Entry& b) {
    return a.stamp != b.stamp ? a.stamp < b.stamp : a.seq < b.seq;
}
}  // namespace

void Traffic::Ring::push(int64_t stamp, uint32_t instrument, std::string_view bytes) {
    if (slots.empty()) slots.resize(kCapacity);
    while (count > 0 && (count == kCapacity || total + bytes.size() > kByteBudget)) drop_oldest();
    assign(slots[(head + count) % kCapacity], stamp, ++pushes, instrument, bytes);
    total += bytes.size();
    ++count;
}

void Traffic::Ring::drop_oldest() {
    Entry& e = slots[head];
    total -= e.write.second.size();
    drop_bytes(e.write.second);
    head = (head + 1) % kCapacity;
    --count;
}

void Traffic::Ring::clear() {
    while (count > 0) drop_oldest();
    head = 0;
}

void Traffic::adopt(Ring& r) {
    std::lock_guard<std::mutex> g(mutex_);
    rings_.push_back(&r);
}

void Traffic::add(uint32_t instrument, std::string_view bytes, int64_t stamp) {
    if (!on_.load(std::memory_order_relaxed)) return;
    bytes = bytes.substr(0, kEntryLimit);
    if (ThreadRing::gone()) {
        std::lock_guard<std::mutex> g(mutex_);
        Entry e;
        assign(e, stamp, 0, instrument, bytes);
        retired_.push_back(std::move(e));
        view_valid_ = false;
        return;
    }
    ThreadRing::of(*this).push(stamp, instrument, bytes);
}

uint64_t Traffic::pushes() const {
    uint64_t n = 0;
    for (const Ring* r : rings_) n += r->pushes;
    return n;
}

// A thread's writes outlive it; what can no longer be among the newest
// within the limits is dropped as they pile up.
void Traffic::release(Ring& r) {
    std::lock_guard<std::mutex> g(mutex_);
    rings_.erase(std::remove(rings_.begin(), rings_.end(), &r), rings_.end());
    for (size_t i = 0; i < r.count; ++i) retired_.push_back(std::move(r.slots[(r.head + i) % kCapacity]));
    r = Ring{};
    view_valid_ = false;
    if (retired_.size() > 2 * kCapacity) {
        std::sort(retired_.begin(), retired_.end(), older);
        size_t keep = 0, bytes = 0;
        for (auto it = retired_.rbegin(); it != retired_.rend(); ++it) {
            if (keep == kCapacity || bytes + it->write.second.size() > kByteBudget) break;
            bytes += it->write.second.size();
            ++keep;
        }
        retired_.erase(retired_.begin(), retired_.end() - static_cast<long>(keep));
    }
}

void Traffic::build_view() const {
    const uint64_t seq = pushes();
    if (view_valid_ && view_pushes_ == seq) return;
    view_.clear();
    for (const Ring* r : rings_)
        for (size_t i = 0; i < r->count; ++i) view_.push_back(&r->slots[(r->head + i) % kCapacity]);
    for (const Entry& e : retired_) view_.push_back(&e);
    std::stable_sort(view_.begin(), view_.end(), [](const Entry* a, const Entry* b) { return older(*a, *b); });
    size_t keep = 0, bytes = 0;
    for (auto it = view_.rbegin(); it != view_.rend(); ++it) {
        if (keep == kCapacity || bytes + (*it)->write.second.size() > kByteBudget) break;
        bytes += (*it)->write.second.size();
        ++keep;
    }
    view_.erase(view_.begin(), view_.end() - static_cast<long>(keep));
    view_pushes_ = seq;
    view_valid_ = true;
}

void Traffic::clear() {
    std::lock_guard<std::mutex> g(mutex_);
    for (Ring* r : rings_) r->clear();
    retired_.clear();
    view_.clear();
    view_valid_ = false;
}

size_t Traffic::count() const {
    std::lock_guard<std::mutex> g(mutex_);
    build_view();
    return view_.size();
}

bool Traffic::at(size_t index, uint32_t& instrument, std::string& bytes) const {
    std::lock_guard<std::mutex> g(mutex_);
    build_view();
    if (index >= view_.size()) return false;
    instrument = view_[index]->write.first;
    bytes = view_[index]->write.second;
    return true;
}

}  // namespace kxsim
