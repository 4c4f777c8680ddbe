// The soft front panel's state: everything the panels share, in one object
// with its start values. The program has one thread; callbacks run one at a
// time from the user-interface event loop, so the state needs no lock.
#pragma once

#include <array>

#include "Kxcmp.h"
#include "interrupt_history.h"

namespace visa {
class SignalEvent;
}

namespace soft {

inline constexpr int kChannels = kxcmp_NUM_CHANNELS;
// Room in the scan tables; a scan that finds more stops there.
inline constexpr ViInt16 kScanCapacity = 255;

// One channel's settings, as last read from or sent to the module.
struct ChannelSettings {
    ViInt16 polarity = 1;         // 1 normal, 0 inverted
    ViInt16 range = 1;            // 0: 10 V range, 1: 100 V range
    ViReal32 threshold = 0.469f;  // volts
};

struct State {
    ViSession instr_hndl = 0;  // the open session; 0: none
    int main_panel_hndl = 0;

    // Channel i+1 at index i.
    std::array<ChannelSettings, kChannels> channels{};

    // The KX720 modules of the last scan, in the order found; a scan writes
    // entries 0 to num_found-1 and leaves the rest as they were.
    ViInt16 la_array[kScanCapacity] = {};
    ViInt16 slot_array[kScanCapacity] = {};
    ViInt16 intf_array[kScanCapacity] = {};  // interface number, read as unsigned
    ViInt16 num_found = 0;
    ViInt16 gpib_vxi = 0;   // 1: the modules are reached through a GPIB-VXI interface
    ViInt16 connected = 0;  // 1 after a connection succeeded, 0 after one failed
    // Set when quitting failed once: the next attempt leaves even if the
    // session still cannot be closed (VISA closes it with its resource
    // manager at exit).
    bool quit_refused = false;

    // Panel handles of the secondary panels while they are open (0 otherwise).
    int init_hndl = 0;
    int about_hndl = 0;
    int status_model_hndl = 0;
    int direct_hndl = 0;
    int select_channel_hndl = 0;
    int read_panel_hndl = 0;
    int history_hndl = 0;  // the History window of the interrupt record

    // Every interrupt the waits took (the newest 100,000), for the History window.
    InterruptHistory history;

    // Lines in the direct I/O panel's error history, 0 to 100.
    int error_line_count = 0;
    // How many interrupts one wait of the read-data panel shows; kept for the
    // life of the program.
    ViUInt32 num_of_interrupts = 10;
    // While an interrupt wait runs: the event it is handling.
    visa::SignalEvent* wait_event = nullptr;
};

// The program's one state.
State& state();

}  // namespace soft
