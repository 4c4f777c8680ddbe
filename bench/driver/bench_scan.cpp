// kxcmp_scan_chassis of the library build (libkxcmp.so) on simulated chassis
// of 1 and 255 KX720s in real time: the time per instrument found, as the
// median of repeated scans taken alternately, and the ratio 255 : 1
// (target <= 1.5). Prints one summary line per figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Kxcmp.h"
#include "kxsim.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string chassis_of(int n) {
    std::string text = "interface VXI 0\n";
    for (int la = 1; la <= n; ++la) text += "kx720 la " + std::to_string(la) + " slot -1\n";
    return text;
}

// Microseconds per instrument of one scan; negative when it failed.
double scan_us_per_instrument(int n) {
    std::vector<ViInt16> la(kxcmp_MAX_MODULES_PER_INTERFACE), slot(la.size()), intf(la.size());
    ViInt16 count = 0, gpib = 0;
    const auto start = Clock::now();
    if (kxcmp_scan_chassis(la.data(), slot.data(), intf.data(), &count, &gpib) != VI_SUCCESS || count != n) return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    setenv("KXCMP_VISA_LIBRARY", KX_SIM_LIBRARY, 1);
    kxsim_traffic_record(0);
    const std::string small = chassis_of(1), large = chassis_of(255);
    std::vector<double> one, many;
    for (int round = 0; round < 15; ++round) {
        if (kxsim_load_chassis(small.c_str()) != VI_SUCCESS) return 1;
        for (int i = 0; i < 20; ++i) {
            double us = scan_us_per_instrument(1);
            if (us < 0) return 1;
            if (i >= 5) one.push_back(us);
        }
        if (kxsim_load_chassis(large.c_str()) != VI_SUCCESS) return 1;
        for (int i = 0; i < 3; ++i) {
            double us = scan_us_per_instrument(255);
            if (us < 0) return 1;
            if (i >= 1) many.push_back(us);
        }
    }
    const double a = median(one), b = median(many), ratio = b / a;
    std::printf("scan per instrument, 1 KX720: %.3f us\n", a);
    std::printf("scan per instrument, 255 KX720s: %.3f us\n", b);
    std::printf("scan per instrument, 255 : 1 KX720s: %.3f (target <= 1.50: %s)\n", ratio, ratio <= 1.5 ? "met" : "MISSED");
    kxsim_load_chassis(nullptr);
    return 0;
}
