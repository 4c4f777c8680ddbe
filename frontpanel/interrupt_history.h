// The interrupt history: each interrupt the read-data panel's waits take,
// with the time it was taken and the registers read after it, kept for the
// life of the program (the newest kCapacity of them), shown by the History
// window as a strip chart and exported from it as CSV, VCD or a sigrok
// session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "record.h"

namespace soft {

class InterruptHistory {
public:
    static constexpr std::size_t kCapacity = 100000;

    // The next interrupt: numbered on from the last one, its time in seconds
    // since the first interrupt of the record (`taken` on the monotonic
    // clock). Costs a copy into the ring; memory is taken once, when the
    // first interrupt comes.
    const kxrecord::Entry& add(std::uint16_t status_id, std::uint16_t raw, std::uint16_t conditioned,
                               std::uint16_t latched, double taken);
    // Empties the record; numbers and times start again.
    void clear();
    std::size_t size() const { return size_; }
    // Oldest first.
    const kxrecord::Entry& at(std::size_t index) const { return ring_[(first_ + index) % ring_.size()]; }
    // The whole record into `path`, in the format its name gives (VCD for
    // ".vcd", a sigrok session for ".sr", CSV otherwise), with a GTKWave
    // save file beside a VCD when `gtkw`, complete or not at all; false with
    // the reason. `warning` says what the reader should know ("" nothing).
    bool export_to(const std::string& path, bool gtkw, std::string& error, std::string& warning) const;

private:
    std::vector<kxrecord::Entry> ring_;
    std::size_t first_ = 0;
    std::size_t size_ = 0;
    std::uint64_t next_number_ = 1;
    double origin_ = 0.0;
    double began_at_ = 0.0;  // the calendar time of the first interrupt
};

}  // namespace soft
