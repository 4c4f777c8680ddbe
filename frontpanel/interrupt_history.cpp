// The interrupt history and its window: the record the read-data panel's
// wait adds each interrupt to, and the History window's strip chart of it
// (the raw, conditioned and latched registers as 48 rows), with Clear and
// Export.
//
// The wait adds to the record at the cost of a copy; with the window open it
// also hands the interrupt to the chart, which repaints at most about 30
// times a second.

#include "interrupt_history.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#include "soft.h"
#include "visa_binding.h"

namespace soft {

// ---- The record ------------------------------------------------------------------

const kxrecord::Entry& InterruptHistory::add(std::uint16_t status_id, std::uint16_t raw, std::uint16_t conditioned,
                                             std::uint16_t latched, double taken) {
    if (ring_.empty()) ring_.resize(kCapacity);
    if (size_ == 0) {
        origin_ = taken;
        began_at_ = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
    kxrecord::Entry entry;
    entry.number = next_number_++;
    // Never before the interrupt before it, whatever the clock did.
    entry.seconds = std::max(size_ == 0 ? 0.0 : at(size_ - 1).seconds, taken - origin_);
    entry.status_id = status_id;
    entry.raw = raw;
    entry.conditioned = conditioned;
    entry.latched = latched;
    std::size_t slot = 0;
    if (size_ < kCapacity) {
        slot = (first_ + size_) % kCapacity;
        ++size_;
    } else {
        slot = first_;
        first_ = (first_ + 1) % kCapacity;
    }
    ring_[slot] = entry;
    return ring_[slot];
}

void InterruptHistory::clear() {
    ring_.clear();
    ring_.shrink_to_fit();
    first_ = 0;
    size_ = 0;
    next_number_ = 1;
    origin_ = 0.0;
    began_at_ = 0.0;
}

bool InterruptHistory::export_to(const std::string& path, bool gtkw, std::string& error, std::string& warning) const {
    kxrecord::Recorder recorder;
    if (!recorder.open(path, kxrecord::format_for_path(path), error, {gtkw, began_at_})) return false;
    for (std::size_t k = 0; k < size_; ++k)
        if (!recorder.add(at(k))) break;  // commit reports the failure
    const bool committed = recorder.commit(error);
    warning = recorder.warning();
    return committed;
}

namespace {

// Row r of the chart: raw channel r+1, then conditioned, then latched (the
// groups the form names, in the order of the export's scopes).
DigitalSample sample_of(const kxrecord::Entry& e) {
    return {e.number, e.seconds,
            static_cast<unsigned long long>(e.raw) | static_cast<unsigned long long>(e.conditioned) << 16 |
                static_cast<unsigned long long>(e.latched) << 32};
}

void plot_whole_history(int panel) {
    const InterruptHistory& history = state().history;
    std::vector<DigitalSample> samples;
    samples.reserve(history.size());
    for (std::size_t k = 0; k < history.size(); ++k) samples.push_back(sample_of(history.at(k)));
    ClearDigitalChart(panel, HISTORY_CHART);
    PlotDigitalSamples(panel, HISTORY_CHART, samples.data(), static_cast<int>(samples.size()));
}

}  // namespace

void record_interrupt(ViUInt16 status_id, double taken, ViUInt16 raw, ViUInt16 cond, ViUInt16 latched) {
    const kxrecord::Entry& entry = state().history.add(status_id, raw, cond, latched, taken);
    if (state().history_hndl > 0) {
        const DigitalSample sample = sample_of(entry);
        PlotDigitalSamples(state().history_hndl, HISTORY_CHART, &sample, 1);
    }
}

// ---- The History window ------------------------------------------------------------

// A window of the main panel, so that it stays open when the read-data panel
// closes; opened again, it is brought to the front.
SOFT_CALLBACK(read_data_history) {
    if (event != EVENT_COMMIT) return 0;
    State& s = state();
    if (s.history_hndl > 0) return DisplayPanel(s.history_hndl), 0;
    const int handle = LoadPanel(s.main_panel_hndl, kResourceFile, HISTORY);
    if (handle < 0) {
        MessagePopup("ERROR", "Error loading the interrupt history window");
        return 0;
    }
    s.history_hndl = handle;
    SetPanelAttribute(handle, ATTR_CLOSE_CTRL, HISTORY_CLOSE);
    SetCtrlAttribute(handle, HISTORY_CHART, ATTR_CHART_CAPACITY, static_cast<int>(InterruptHistory::kCapacity));
    plot_whole_history(handle);
    SetPanelPos(handle, VAL_AUTO_CENTER, VAL_AUTO_CENTER);
    DisplayPanel(handle);
    return 0;
}

SOFT_CALLBACK(history_clear) {
    if (event != EVENT_COMMIT) return 0;
    state().history.clear();
    ClearDigitalChart(panel, HISTORY_CHART);
    return 0;
}

SOFT_CALLBACK(history_export) {
    if (event != EVENT_COMMIT) return 0;
    char path[4096];
    if (FileSelectPopup("", "interrupts.csv",
                        "CSV file (*.csv);;Value Change Dump (*.vcd);;sigrok session (*.sr)",
                        "Export the Interrupt History", path, sizeof path) == VAL_NO_FILE_SELECTED)
        return 0;
    int gtkw = 0;
    GetCtrlVal(panel, HISTORY_GTKW, &gtkw);
    std::string error, warning;
    if (!state().history.export_to(path, gtkw != 0, error, warning))
        MessagePopup("ERROR", ("The interrupt history was not exported: " + error + ".").c_str());
    else if (!warning.empty())
        MessagePopup("Warning", ("The interrupt history was exported, but " + warning + ".").c_str());
    return 0;
}

SOFT_CALLBACK(history_close) {
    if (event != EVENT_COMMIT) return 0;
    discard_sub_panel(state().history_hndl);
    return 0;
}

namespace {
const UiCallback kEntries[] = {
    {"read_data_history", read_data_history, nullptr},
    {"history_clear", history_clear, nullptr},
    {"history_export", history_export, nullptr},
    {"history_close", history_close, nullptr},
};
}  // namespace
CallbackTable history_callbacks() { return {kEntries, static_cast<int>(std::size(kEntries))}; }

}  // namespace soft
