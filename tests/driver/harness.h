// What every driver test shares: a fresh default chassis per test, helpers to
// read the recorded traffic and to force module replies, and the expected
// status of the build under test.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "kxcmp_internal.h"
#include "kxsim.h"
#include "visa_api.h"

namespace drvt {

inline constexpr bool kFront = kxcmp::kFrontPanelBuild;

// The status the build under test gives where the two builds differ.
constexpr ViStatus by_build(ViStatus library, ViStatus front_panel) { return kFront ? front_panel : library; }

// The two KX720 modules of the default chassis (VXI0: another maker's
// controller at LA 0, a KX720 at LA 24 slot 3, another maker's instrument at
// LA 32 slot 4, a KX720 at LA 40 slot 6).
inline constexpr ViInt16 kIntf = 0;
inline constexpr ViInt16 kLa = 24;
inline constexpr const char* kResource = "VXI0::24::INSTR";
inline constexpr const char* kOtherMakerResource = "VXI0::32::INSTR";

// Every write the chassis recorded since the last clear, as the module got it.
std::vector<std::string> traffic();

// The module at LA 24 answers `query` with `reply` (no line feed added) for
// the next `times` such queries (0: for the rest of the test).
void force_reply(const char* query, const std::string& reply, unsigned times = 1);

// A path in the temporary directory, unique to this build and process (both
// test programs may run at once).
std::string temp_path(const std::string& name);
// The whole content of a file; "<missing>" when it cannot be opened.
std::string file_content(const std::string& path);
void write_file(const std::string& path, const std::string& content);

// A description turned into a test name (letters, digits and underscores).
std::string test_name(const char* description);

// Virtual seconds now.
double now();

// Sleeps the driver asked for that were longer than a readiness poll pause.
struct LongSleeps {
    int count = 0;
    double total = 0.0;
};
LongSleeps long_sleeps();
void clear_long_sleeps();

// Calls of one VISA operation since the last clear.
unsigned long calls(int op);

// A buffer of `size` bytes filled with a marker, to see what the driver wrote.
struct Marked {
    explicit Marked(size_t size = 1100, char fill = '#') : bytes(size, fill), mark(fill) {}
    ViChar* data() { return bytes.data(); }
    // The zero-terminated text the driver wrote.
    std::string text() const { return std::string(bytes.data()); }
    bool untouched() const;
    std::vector<char> bytes;
    char mark;
};

// A fresh default chassis, logging off, no faults, no traffic. At the end no
// instrument session, find list or event may be left open.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void load_chassis(const char* description);
    void clear_observations();
};

// The same with a session on the KX720 at LA 24 (identity checked, no
// reset), closed again at the end.
class SessionTest : public DriverTest {
protected:
    void SetUp() override;
    void TearDown() override;
    ViSession session = 0;
    // Set when a test closes the session itself.
    bool closed = false;
};

}  // namespace drvt
