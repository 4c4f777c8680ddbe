// A fresh default chassis in virtual time for every test, with a resource
// manager session open, and the check that a test leaves no handle open.
// With KXSIM_SERVER set the same tests run as clients of a chassis server,
// which keeps real time: a test that needs virtual time says so and is
// skipped there.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kxsim.h"
#include "visa_extra_api.h"

class SimTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(kxsim_load_chassis(nullptr), VI_SUCCESS);
        if (!served()) kxsim_use_virtual_time(1);
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    }
    void TearDown() override {
        if (rm != VI_NULL) {
            EXPECT_EQ(viClose(rm), VI_SUCCESS);
        }
        EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_ALL), 0);
    }

    static bool served() {
        const char* server = std::getenv("KXSIM_SERVER");
        return server && *server;
    }

    ViSession open(const char* name) {
        ViSession vi = VI_NULL;
        EXPECT_EQ(viOpen(rm, name, VI_NO_LOCK, 0, &vi), VI_SUCCESS) << name;
        return vi;
    }
    static ViStatus send(ViSession vi, const std::string& text) {
        ViUInt32 written = 0;
        ViStatus st = viWrite(vi, reinterpret_cast<ViConstBuf>(text.data()), static_cast<ViUInt32>(text.size()),
                              &written);
        if (st == VI_SUCCESS) {
            EXPECT_EQ(written, text.size());
        }
        return st;
    }
    // Reads one reply; status_out receives viRead's status.
    static std::string receive(ViSession vi, ViStatus* status_out = nullptr, ViUInt32 capacity = 1024) {
        std::string buf(capacity, '\0');
        ViUInt32 got = 0;
        ViStatus st = viRead(vi, reinterpret_cast<ViPBuf>(buf.data()), capacity, &got);
        if (status_out) *status_out = st;
        buf.resize(got);
        return buf;
    }
    static std::string query(ViSession vi, const std::string& text) {
        EXPECT_EQ(send(vi, text), VI_SUCCESS);
        ViStatus st = VI_SUCCESS;
        std::string reply = receive(vi, &st);
        EXPECT_EQ(st, VI_SUCCESS) << text;
        return reply;
    }
    static ViUInt16 response(ViSession vi) {
        ViUInt16 value = 0;
        EXPECT_EQ(viIn16(vi, VI_A16_SPACE, 0x0A, &value), VI_SUCCESS);
        return value;
    }

    ViSession rm = VI_NULL;
};

#define KXSIM_NEEDS_VIRTUAL_TIME() \
    if (SimTest::served()) GTEST_SKIP() << "needs virtual time, which a chassis server does not keep"

inline constexpr const char* kKx720 = "VXI0::24::INSTR";
inline constexpr const char* kOther = "VXI0::32::INSTR";  // another maker's instrument
inline constexpr const char* kOtherIdn = "Simulated Systems,Digital Multimeter,32,1.0\n";
