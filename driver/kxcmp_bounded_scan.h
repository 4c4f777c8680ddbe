// The chassis scan into arrays of a fixed capacity, for the front-panel
// program, whose scan tables have room for a bounded number of modules. Not
// exported from libkxcmp.so: it lives in the front-panel build the program
// links, and in the library build's static copy for the tests.
#pragma once

#include "Kxcmp.h"

// It never writes past the arrays: once `capacity` modules are stored the
// walk ends there and the scan succeeds. kxcmp_scan_chassis is this with the
// largest count a ViInt16 can hold.
ViStatus kxcmp_scan_chassis_bounded(ViInt16 logical_address_list[], ViInt16 slot_list[], ViInt16 interface_list[],
                                    ViInt16 capacity, ViPInt16 module_count, ViPInt16 gpib_vxi);
