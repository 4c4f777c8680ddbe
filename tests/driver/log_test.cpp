// The command log: one line per command written, "*ESR?" checks included.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "file_probe.h"
#include "harness.h"

namespace drvt {
namespace {

class LogTest : public SessionTest {
protected:
    void TearDown() override {
        SessionTest::TearDown();
        std::remove(path.c_str());
    }
    void log_on(const std::string& p) { ASSERT_EQ(kxcmp_enable_disable_SCPILog(kxcmp_SCPI_LOG, p.c_str()), VI_SUCCESS); }
    std::string path = temp_path("commands.log");
};

TEST_F(LogTest, OneLinePerCommandInOrder) {
    log_on(path);
    ASSERT_EQ(kxcmp_reset(session), VI_SUCCESS);
    ASSERT_EQ(kxcmp_config_interrupt_polarity(session, 1, 0), VI_SUCCESS);
    ViReal64 debounce = 0;
    ASSERT_EQ(kxcmp_query_debounce(session, &debounce), VI_SUCCESS);
    EXPECT_EQ(file_content(path),
              "*RST\n*ESR?\n"
              "OUTP:POL:EXT:LATC INV;:OUTP:POL:EXT:INT NORM\n*ESR?\n"
              "INP:DEB?\n*ESR?\n");
}

TEST_F(LogTest, SwitchingOnEmptiesAnExistingFile) {
    write_file(path, "old line\nanother\n");
    log_on(path);
    EXPECT_EQ(file_content(path), "");
    ASSERT_EQ(kxcmp_clear_status_reg(session), VI_SUCCESS);
    EXPECT_EQ(file_content(path), "*CLS\n*ESR?\n");
    // Switching on again starts over.
    log_on(path);
    EXPECT_EQ(file_content(path), "");
}

TEST_F(LogTest, SwitchingOffStopsLogging) {
    log_on(path);
    ASSERT_EQ(kxcmp_set_oper_complete(session), VI_SUCCESS);
    ASSERT_EQ(kxcmp_enable_disable_SCPILog(kxcmp_NO_SCPI_LOG, nullptr), VI_SUCCESS);  // the path is not used
    ASSERT_EQ(kxcmp_set_oper_complete(session), VI_SUCCESS);
    EXPECT_EQ(file_content(path), "*OPC\n*ESR?\n");
}

TEST_F(LogTest, NoFileOperationWhileLoggingIsOff) {
    const unsigned long before = file_opens();
    ASSERT_EQ(kxcmp_reset(session), VI_SUCCESS);
    Marked response;
    ASSERT_EQ(kxcmp_direct_io(session, "*IDN?", response.data()), VI_SUCCESS);
    ViUInt16 raw = 0;
    ASSERT_EQ(kxcmp_read_data(session, 0, &raw), VI_SUCCESS);
    EXPECT_EQ(file_opens(), before);

    // The probe does see the driver's files: one open per line when logging.
    log_on(path);
    const unsigned long on = file_opens();
    ASSERT_EQ(kxcmp_reset(session), VI_SUCCESS);
    EXPECT_EQ(file_opens() - on, 2u);
}

TEST_F(LogTest, MissingDirectoryFailsEveryCommandWhichStillRuns) {
    const std::string missing = "/nonexistent-drvt-dir/sub/commands.log";
    EXPECT_EQ(kxcmp_enable_disable_SCPILog(kxcmp_SCPI_LOG, missing.c_str()), kxcmp_ERROR_OPENING_LOG);
    // Logging stays on with that path: the command is executed, then its log
    // line fails, so the check after it never runs.
    EXPECT_EQ(kxcmp_reset(session), kxcmp_ERROR_OPENING_LOG);
    EXPECT_EQ(kxcmp_log_cmd("X"), kxcmp_ERROR_OPENING_LOG);
    kxsim_traffic_clear();
    EXPECT_EQ(kxcmp_config_debounce(session, 0.002), kxcmp_ERROR_OPENING_LOG);
    EXPECT_EQ(traffic(), std::vector<std::string>{"INP:DEB 0.002000"});
    ASSERT_EQ(kxcmp_enable_disable_SCPILog(kxcmp_NO_SCPI_LOG, ""), VI_SUCCESS);
    ViReal64 debounce = 0;
    ASSERT_EQ(kxcmp_query_debounce(session, &debounce), VI_SUCCESS);
    EXPECT_NEAR(debounce, 0.002, 9.6e-06) << "the module took the command";
}

// A log line that fails after its query went out: the reply is read all the
// same, so the session's next exchange gets its own reply and not the
// interrupted one's error. The call still returns the log's status.
TEST_F(LogTest, FailedLogLineLeavesTheSessionInStep) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    struct Case {
        const char* name;
        ViStatus (*call)(ViSession);
    };
    const Case cases[] = {
        {"typed query", [](ViSession s) { ViReal64 d = 0; return kxcmp_query_debounce(s, &d); }},
        {"direct query", [](ViSession s) { Marked r; return kxcmp_direct_io(s, "*IDN?", r.data()); }},
        {"self test", [](ViSession s) { ViInt16 r = 0; Marked m; return kxcmp_self_test(s, &r, m.data()); }},
        {"error query", [](ViSession s) { ViInt32 c = 0; Marked m; return kxcmp_error_query(s, &c, m.data()); }},
        {"error check", [](ViSession s) { return kxcmp_check_instr_error(s); }},
        {"command", [](ViSession s) { return kxcmp_set_oper_complete(s); }},
        {"direct command", [](ViSession s) { Marked r; return kxcmp_direct_io(s, "*CLS", r.data()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_on("/dev/full");  // opens and empties it; the first line then fails on close
        EXPECT_EQ(c.call(session), kxcmp_ERROR_CLOSING_LOG);
        EXPECT_EQ(c.call(session), kxcmp_ERROR_CLOSING_LOG) << "again, with the log still failing";
        ASSERT_EQ(kxcmp_enable_disable_SCPILog(kxcmp_NO_SCPI_LOG, ""), VI_SUCCESS);
        Marked response;
        EXPECT_EQ(kxcmp_direct_io(session, "*IDN?", response.data()), VI_SUCCESS);
        EXPECT_NE(response.text().find(",KX720,"), std::string::npos) << response.text();
        ViReal64 debounce = -1;
        EXPECT_EQ(kxcmp_query_debounce(session, &debounce), VI_SUCCESS);
        EXPECT_GT(debounce, 0.0);
    }
}

TEST_F(LogTest, EmptyPathFailsAndLeavesLoggingOff) {
    EXPECT_EQ(kxcmp_enable_disable_SCPILog(kxcmp_SCPI_LOG, ""), kxcmp_ERROR_OPENING_LOG);
    const unsigned long before = file_opens();
    EXPECT_EQ(kxcmp_reset(session), VI_SUCCESS);
    EXPECT_EQ(file_opens(), before);
}

TEST_F(LogTest, PathLengthLimit) {
    const std::string dir = temp_path("d");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string base = dir + "/";
    ASSERT_LT(base.size(), 120u);
    const std::string p127 = base + std::string(127 - base.size(), 'a');
    const std::string p128 = base + std::string(128 - base.size(), 'b');
    const std::string p200 = base + std::string(200 - base.size(), 'c');
    ASSERT_EQ(p127.size(), 127u);
    const ViStatus refused = by_build(VI_ERROR_PARAMETER2, kxcmp_ERROR_OPENING_LOG);

    // Refused while off: logging stays off, nothing is created.
    EXPECT_EQ(kxcmp_enable_disable_SCPILog(kxcmp_SCPI_LOG, p128.c_str()), refused);
    EXPECT_EQ(kxcmp_enable_disable_SCPILog(kxcmp_SCPI_LOG, p200.c_str()), refused);
    EXPECT_EQ(kxcmp_enable_disable_SCPILog(kxcmp_SCPI_LOG, nullptr), refused);
    const unsigned long before = file_opens();
    EXPECT_EQ(kxcmp_reset(session), VI_SUCCESS);
    EXPECT_EQ(file_opens(), before);
    EXPECT_EQ(file_content(p128), "<missing>");
    EXPECT_EQ(file_content(p128.substr(0, 127)), "<missing>") << "refused, not cut";

    // 127 characters fit.
    log_on(p127);
    ASSERT_EQ(kxcmp_reset(session), VI_SUCCESS);
    EXPECT_EQ(file_content(p127), "*RST\n*ESR?\n");

    // Refused while on: logging goes on into the same file.
    EXPECT_EQ(kxcmp_enable_disable_SCPILog(kxcmp_SCPI_LOG, p128.c_str()), refused);
    EXPECT_EQ(kxcmp_enable_disable_SCPILog(kxcmp_SCPI_LOG, nullptr), refused);
    ASSERT_EQ(kxcmp_clear_status_reg(session), VI_SUCCESS);
    EXPECT_EQ(file_content(p127), "*RST\n*ESR?\n*CLS\n*ESR?\n");

    ASSERT_EQ(kxcmp_enable_disable_SCPILog(kxcmp_NO_SCPI_LOG, ""), VI_SUCCESS);
    std::remove(p127.c_str());
    rmdir(dir.c_str());
}

TEST_F(LogTest, InvalidSwitchKeepsTheState) {
    log_on(path);
    for (ViInt16 bad : {ViInt16{2}, ViInt16{-1}}) {
        EXPECT_EQ(kxcmp_enable_disable_SCPILog(bad, path.c_str()),
                  by_build(VI_ERROR_PARAMETER1, kxcmp_ERROR_INVALID_SCPI_LOGGING));
    }
    ASSERT_EQ(kxcmp_set_oper_complete(session), VI_SUCCESS);
    EXPECT_EQ(file_content(path), "*OPC\n*ESR?\n");
}

TEST_F(LogTest, LogCmdAppendsOneLine) {
    log_on(path);
    EXPECT_EQ(kxcmp_log_cmd("FIRST"), VI_SUCCESS);
    EXPECT_EQ(kxcmp_log_cmd("SECOND with blanks;and:more"), VI_SUCCESS);
    EXPECT_EQ(kxcmp_log_cmd(""), by_build(VI_ERROR_PARAMETER1, kxcmp_ERROR_NO_WS_COMMAND));
    EXPECT_EQ(file_content(path), "FIRST\nSECOND with blanks;and:more\n");
}

TEST_F(LogTest, IndependentOfSessions) {
    log_on(path);
    ASSERT_EQ(kxcmp_close(session), VI_SUCCESS);
    closed = true;
    ViSession other = 0;
    ASSERT_EQ(kxcmp_init("VXI0::40::INSTR", 1, 1, &other), VI_SUCCESS);
    ASSERT_EQ(kxcmp_close(other), VI_SUCCESS);
    EXPECT_EQ(file_content(path), "*RST\n*ESR?\n");
}

}  // namespace
}  // namespace drvt
