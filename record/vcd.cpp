#include "vcd.h"

#include <strings.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "timeline.h"

namespace kxrecord::vcd {
namespace {

constexpr int kChannels = 16;
constexpr int kStatusBits = 16;
constexpr int kNumberBits = 32;

struct Register {
    const char* scope;   // also the vector's name
    const char* prefix;  // of the channel wires
};
constexpr Register kRegisters[] = {{"raw", "raw_ch"}, {"conditioned", "cond_ch"}, {"latched", "latch_ch"}};

// Signal k: 0..47 the register bits (raw bit 0 first), 48..63 the Status/ID
// bits, 64..95 the number's bits.
constexpr int kStatusBase = 3 * kChannels;
constexpr int kNumberBase = kStatusBase + kStatusBits;
constexpr int kSignals = kNumberBase + kNumberBits;

// Identifiers of printable characters '!'..'~', as short as they go.
std::string id(int k) {
    std::string text;
    do {
        text += static_cast<char>('!' + k % 94);
        k /= 94;
    } while (k > 0);
    return text;
}

bool bit(const Entry& e, int k) {
    if (k < kStatusBase) {
        const std::uint16_t regs[] = {e.raw, e.conditioned, e.latched};
        return (regs[k / kChannels] >> (k % kChannels)) & 1;
    }
    if (k < kNumberBase) return (e.status_id >> (k - kStatusBase)) & 1;
    return (e.number >> (k - kNumberBase)) & 1;
}

std::string bit_var(int k, const char* name, int index) {
    return "$var tri 1 " + id(k) + " " + name + " [" + std::to_string(index) + "] $end\n";
}

std::string calendar(double began_at) {
    const long long total = std::llround(began_at * 1e6);  // microseconds, rounded once
    const auto whole = static_cast<std::time_t>(total / 1000000);
    const auto micro = static_cast<long>(total % 1000000);
    std::tm utc = {};
    if (gmtime_r(&whole, &utc) == nullptr) return "";
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char out[80];
    std::snprintf(out, sizeof out, "%s.%06ldZ", text, micro);
    return out;
}

}  // namespace

std::string header(const Entry* first, double began_at) {
    std::string text = "$version kx720 interrupt record $end\n";
    if (first != nullptr) {
        char line[200];
        std::snprintf(line, sizeof line, "$comment time 0 is interrupt %" PRIu64 ", taken %.6f s after the record began",
                      first->number, static_cast<double>(whole_microseconds(first->seconds)) / 1e6);
        text += line;
        if (began_at > 0 && std::isfinite(began_at)) text += " at " + calendar(began_at);
        text += " $end\n";
    }
    text += "$timescale 1us $end\n";
    for (int r = 0; r < 3; ++r) {
        text += std::string("$scope module ") + kRegisters[r].scope + " $end\n";
        for (int c = 0; c < kChannels; ++c)
            text += "$var wire 1 " + id(r * kChannels + c) + " " + kRegisters[r].prefix + std::to_string(c + 1) +
                    " $end\n";
        for (int c = kChannels - 1; c >= 0; --c) text += bit_var(r * kChannels + c, kRegisters[r].scope, c);
        text += "$upscope $end\n";
    }
    for (int b = kNumberBits - 1; b >= 0; --b) text += bit_var(kNumberBase + b, "interrupt", b);
    for (int b = kStatusBits - 1; b >= 0; --b) text += bit_var(kStatusBase + b, "status_id", b);
    return text + "$enddefinitions $end\n";
}

std::string step(std::uint64_t at, const Entry& entry, const Entry* previous) {
    std::string text = "#" + std::to_string(at) + "\n";
    if (previous == nullptr) text += "$dumpvars\n";
    for (int k = 0; k < kSignals; ++k) {
        const bool value = bit(entry, k);
        if (previous == nullptr || value != bit(*previous, k)) {
            text += value ? '1' : '0';
            text += id(k);
            text += '\n';
        }
    }
    if (previous == nullptr) text += "$end\n";
    return text;
}

std::string closing(std::uint64_t at) { return "#" + std::to_string(at) + "\n"; }

std::string gtkw_path(const std::string& vcd_path) {
    const bool vcd = vcd_path.size() >= 4 && strcasecmp(vcd_path.c_str() + vcd_path.size() - 4, ".vcd") == 0;
    return (vcd ? vcd_path.substr(0, vcd_path.size() - 4) : vcd_path) + ".gtkw";
}

std::string gtkw(const std::string& vcd_path, const std::string& gtkw_path, std::uint64_t end_step) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    const std::string dump = fs::absolute(vcd_path, ignored).lexically_normal().string();
    const std::string save = fs::absolute(gtkw_path, ignored).lexically_normal().string();
    // At zoom z GTKWave draws 200 * 2^z pixels per time unit; the waves get
    // the window's width less the signal names and the frame.
    constexpr int kWidth = 1200, kHeight = 860, kNames = 220, kFrame = 70;
    const double span = static_cast<double>(std::max<std::uint64_t>(end_step, 1));
    const double zoom = std::log2((kWidth - kNames - kFrame) * 0.97 / (200.0 * span));
    char view[160];
    std::snprintf(view, sizeof view, "[timestart] 0\n[size] %d %d\n[pos] -1 -1\n*%.6f 0\n[sst_expanded] 0\n"
                  "[signals_width] %d\n", kWidth, kHeight, zoom, kNames);
    std::string text = "[*] kx720 interrupt record: a bus per register above its channels\n";
    text += "[dumpfile] \"" + dump + "\"\n[savefile] \"" + save + "\"\n" + view;
    // Trace flags: 22 hex, 24 decimal, 28 binary (one bit); 800200 opens a
    // group and 1000200 closes it, each with a label line.
    text += "@24\ninterrupt[31:0]\n@22\nstatus_id[15:0]\n";
    const char* titles[] = {"Raw", "Conditioned", "Latched"};
    for (int r = 0; r < 3; ++r) {
        const std::string scope = kRegisters[r].scope;
        text += std::string("@800200\n-") + titles[r] + "\n@22\n" + scope + "." + scope + "[15:0]\n@28\n";
        for (int c = 0; c < kChannels; ++c)
            text += scope + "." + kRegisters[r].prefix + std::to_string(c + 1) + "\n";
        text += std::string("@1000200\n-") + titles[r] + "\n";
    }
    return text;
}

}  // namespace kxrecord::vcd
