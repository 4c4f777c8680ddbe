// Where each interrupt of a record falls in time, shared by the formats that
// place interrupts on a time axis (VCD, the sigrok session): whole
// microseconds since the first interrupt of the record, strictly increasing.
#pragma once

#include <cmath>
#include <cstdint>

namespace kxrecord {

// A time in seconds as whole microseconds (0 for a time that is not a
// finite positive number; far times are clamped).
inline std::uint64_t whole_microseconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0.0) return 0;
    if (seconds >= 1.8e13) return std::uint64_t{1} << 62;  // far beyond any session
    return static_cast<std::uint64_t>(std::llround(seconds * 1e6));
}

// The steps of a record, interrupt by interrupt. The first interrupt is at
// step 0; each later one at its own microsecond after it, rounded as the CSV
// prints it, and an interrupt taken in the same microsecond as the one
// before it is placed one microsecond later.
class Timeline {
public:
    std::uint64_t next(double seconds) {
        const std::uint64_t us = whole_microseconds(seconds);
        if (count_ == 0) origin_ = us;
        std::uint64_t step = us >= origin_ ? us - origin_ : 0;
        if (count_ > 0 && step <= last_) step = last_ + 1;
        last_ = step;
        ++count_;
        return step;
    }
    std::uint64_t count() const { return count_; }
    std::uint64_t last() const { return last_; }
    // The first interrupt's time since the record began, in microseconds.
    std::uint64_t origin() const { return origin_; }

private:
    std::uint64_t origin_ = 0;
    std::uint64_t last_ = 0;
    std::uint64_t count_ = 0;
};

}  // namespace kxrecord
