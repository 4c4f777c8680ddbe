#include "harness.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace drvt {

std::vector<std::string> traffic() {
    std::vector<std::string> out;
    std::vector<char> buf(4096);
    const size_t n = kxsim_traffic_count();
    for (size_t i = 0; i < n; ++i) {
        long length = kxsim_traffic_get(i, buf.data(), buf.size());
        if (length < 0) break;
        if (static_cast<size_t>(length) >= buf.size()) {
            buf.resize(static_cast<size_t>(length) + 1);
            length = kxsim_traffic_get(i, buf.data(), buf.size());
        }
        out.emplace_back(buf.data(), static_cast<size_t>(length));
    }
    return out;
}

void force_reply(const char* query, const std::string& reply, unsigned times) {
    ASSERT_EQ(kxsim_force_reply(kIntf, kLa, query, reply.data(), reply.size(), times), VI_SUCCESS) << query;
}

std::string temp_path(const std::string& name) {
    return ::testing::TempDir() + "drvt_" + (kFront ? "fp_" : "lib_") + std::to_string(getpid()) + "_" + name;
}

std::string file_content(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "<missing>";
    std::string out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

void write_file(const std::string& path, const std::string& content) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

std::string test_name(const char* description) {
    std::string name;
    for (const char* p = description; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

double now() { return kxsim_now(); }

unsigned long calls(int op) { return kxsim_calls(op); }

bool Marked::untouched() const {
    return std::all_of(bytes.begin(), bytes.end(), [this](char c) { return c == mark; });
}

void DriverTest::SetUp() {
    load_chassis(nullptr);
}

void DriverTest::load_chassis(const char* description) {
    ASSERT_EQ(kxsim_load_chassis(description), VI_SUCCESS);
    ASSERT_EQ(kxcmp_enable_disable_SCPILog(kxcmp_NO_SCPI_LOG, ""), VI_SUCCESS);
    clear_observations();
}

void DriverTest::clear_observations() {
    kxsim_clear_faults();
    kxsim_traffic_clear();
    kxsim_calls_clear();
    clear_long_sleeps();
}

void DriverTest::TearDown() {
    kxsim_clear_faults();
    kxcmp_enable_disable_SCPILog(kxcmp_NO_SCPI_LOG, "");
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_RM), 0) << "resource manager left open";
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_INSTR), 0) << "instrument session left open";
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_FIND), 0) << "find list left open";
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_EVENT), 0) << "event left open";
}

void SessionTest::SetUp() {
    DriverTest::SetUp();
    ASSERT_EQ(kxcmp_init(kResource, 1, 0, &session), VI_SUCCESS);
    ASSERT_NE(session, 0u);
    clear_observations();
}

void SessionTest::TearDown() {
    kxsim_clear_faults();
    if (session != 0 && !closed) {
        EXPECT_EQ(kxcmp_close(session), VI_SUCCESS);
    }
    DriverTest::TearDown();
}

}  // namespace drvt
