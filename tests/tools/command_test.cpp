// The command line and the failures every subcommand shares.
#include "tool_fixture.h"

namespace tooltest {
namespace {

// ---- failures -----------------------------------------------------------------

TEST_F(Tool, AResourceThatDoesNotExistFails) {
    for (const char* command : {"query", "info", "channels", "read", "status", "monitor", "set", "settings", "shell"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command, "VXI0::99::INSTR"};
        if (std::string(command) == "set") args.insert(args.end(), {"--debounce", "0.001"});
        if (std::string(command) == "query") args.push_back("*IDN?");
        const Outcome run = kxcmp(args);
        expect_driver_failure(run, "kxcmp_init", "0xBFFF0011");
        EXPECT_NE(run.err.find("cannot open 'VXI0::99::INSTR'; 'kxcmp scan' lists"), std::string::npos) << run.err;
    }
}

TEST_F(Tool, AnInstrumentOfAnotherMakerIsRefused) {
    const Outcome run = kxcmp({"read", "VXI0::32::INSTR"});
    expect_driver_failure(run, "kxcmp_init", "0xBFFC0800");
    EXPECT_NE(run.err.find("Invalid Manufacture ID"), std::string::npos) << run.err;
}

TEST_F(Tool, AVisaLibraryThatDoesNotExistGivesLibraryNotFound) {
    const std::string missing = (dir_ / "no-such-visa.so").string();
    expect_driver_failure(kxcmp({"scan"}, missing), "kxcmp_scan_chassis", "0xBFFF009E");
    const Outcome run = kxcmp({"info", kModule}, missing);
    expect_driver_failure(run, "kxcmp_init", "0xBFFF009E");
    EXPECT_NE(run.err.find(missing), std::string::npos) << run.err;
    // Nothing to scan without a VISA library either.
    EXPECT_EQ(run.err.find("kxcmp scan"), std::string::npos) << run.err;
}

TEST_F(Tool, ALogFileThatCannotBeCreatedFailsBeforeAnyCommand) {
    const Outcome run = kxcmp({"--log", (dir_ / "missing-dir" / "log").string(), "status", kModule});
    expect_driver_failure(run, "kxcmp_enable_disable_SCPILog", "0xBFFC0806");
    EXPECT_NE(run.err.find("Error opening Log file"), std::string::npos) << run.err;
}

// ---- command line ---------------------------------------------------------------

TEST_F(Tool, BadCommandLinesAreUsageErrorsAndTouchNoModule) {
    const std::string long_path(128, 'x');
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"--verbose", "scan"},
        {"scan", "extra"},
        {"query", kModule},
        {"query", kModule, ""},
        {"query", kModule, "*IDN?", "extra"},
        {"info"},
        {"read", kModule, "extra"},
        {"status"},
        {"channels"},
        {"channels", kModule, "get"},
        {"channels", kModule, "set"},
        {"channels", kModule, "set", "5"},
        {"channels", kModule, "set", "0", "--enable", "1"},
        {"channels", kModule, "set", "17", "--enable", "1"},
        {"channels", kModule, "set", "5x", "--enable", "1"},
        {"channels", kModule, "set", " 5", "--enable", "1"},
        {"channels", kModule, "set", "5", "--enable", "2"},
        {"channels", kModule, "set", "5", "--enable"},
        {"channels", kModule, "set", "5", "--enable", "1", "--enable", "0"},
        {"channels", kModule, "set", "5", "--threshold", "abc"},
        {"channels", kModule, "set", "5", "--threshold", "1.5V"},
        {"channels", kModule, "set", "5", "--threshold", "9.97"},
        {"channels", kModule, "set", "5", "--threshold", "-10.01"},
        {"channels", kModule, "set", "5", "--threshold", "nan"},
        {"channels", kModule, "set", "5", "--polarity", "normal"},
        {"channels", kModule, "set", "5", "--range", "50"},
        {"channels", kModule, "set", "5", "--gain", "2"},
        {"monitor"},
        {"monitor", kModule, "extra"},
        {"monitor", kModule, "--count"},
        {"monitor", kModule, "--count", "0"},
        {"monitor", kModule, "--count", "4294967296"},
        {"monitor", kModule, "--count", "-1"},
        {"monitor", kModule, "--count", "5s"},
        {"monitor", kModule, "--count", "1", "--count", "2"},
        {"monitor", kModule, "--timeout", "-1"},
        {"monitor", kModule, "--timeout", "2147483648"},
        {"monitor", kModule, "--timeout", "1", "--timeout", "2"},
        {"monitor", kModule, "--forever", "1"},
        {"monitor", kModule, "--record"},
        {"monitor", kModule, "--record", ""},
        {"monitor", kModule, "--record", "a.csv", "--record", "b.csv"},
        {"monitor", kModule, "--format", "json", "--no-header"},
        {"scan", "--format", "xml"},
        {"scan", "--format"},
        {"channels", kModule, "--format", "CSV"},
        {"read", kModule, "--format", "csv", "--format", "json"},
        {"status", kModule, "--no-header", "--no-header"},
        {"info", kModule, "--no-header", "--format", "json"},
        // channel lists and the changes of channels
        {"channels", kModule, "set", "1-17", "--enable", "1"},
        {"channels", kModule, "set", "3-1", "--enable", "1"},
        {"channels", kModule, "set", "x", "--enable", "1"},
        {"channels", kModule, "set", "1,,3", "--enable", "1"},
        {"channels", kModule, "set", "1,3,", "--enable", "1"},
        {"channels", kModule, "set", "", "--enable", "1"},
        {"channels", kModule, "set", "1-", "--enable", "1"},
        {"channels", kModule, "set", "all,3", "--enable", "1"},
        {"channels", kModule, "set", "1, 3", "--enable", "1"},
        {"channels", kModule, "set", "1-8"},
        {"channels", kModule, "set", "1-8", "--threshold", "1", "--threshold", "2"},
        {"channels", kModule, "enable"},
        {"channels", kModule, "enable", "17"},
        {"channels", kModule, "disable", "1-3", "--enable", "1"},
        // set
        {"set"},
        {"set", kModule},
        {"set", kModule, "--debounce"},
        {"set", kModule, "--debounce", "0.63"},
        {"set", kModule, "--debounce", "9.5e-06"},
        {"set", kModule, "--debounce", "nan"},
        {"set", kModule, "--debounce", "inf"},
        {"set", kModule, "--debounce", "-0.001"},
        {"set", kModule, "--debounce", "1ms"},
        {"set", kModule, "--debounce", "0.001", "--debounce", "0.002"},
        {"set", kModule, "--irq-polarity", "normal"},
        {"set", kModule, "--latched-irq-polarity", "1"},
        {"set", kModule, "--reg-interface", "2"},
        {"set", kModule, "--reg-mask", "1"},
        {"set", kModule, "--clear-latch", "1"},
        {"set", kModule, "--reg-interface", "1"},
        {"set", kModule, "--reg-interface", "0", "--reg-mask", "1"},
        {"set", kModule, "--reg-interface", "0", "--iack-response", "0"},
        {"set", kModule, "--reg-interface", "1", "--reg-mask", "1", "--clear-latch", "0"},
        {"set", kModule, "--reg-interface", "1", "--reg-mask", "0", "--clear-latch", "0", "--iack-response", "1"},
        {"set", kModule, "--sre", "256"},
        {"set", kModule, "--ese", "-1"},
        {"set", kModule, "--oper-enable", "0x100"},
        {"set", kModule, "--sre", "0x"},
        {"set", kModule, "--sre", "0x1g"},
        {"set", kModule, "--sre", "1", "--frobnicate", "1"},
        // a value checked late in the line still stops everything before it
        {"set", kModule, "--debounce", "0.001", "--irq-polarity", "inv", "--sre", "300"},
        // settings
        {"settings"},
        {"settings", kModule, "extra"},
        {"settings", kModule, "--debounce"},
        {"settings", kModule, "--format", "json", "--no-header"},
        // query, shell, --version
        {"query", "--no-reset", kModule},
        {"query", "--no-reset", "--no-reset", kModule, "*IDN?"},
        {"query", "--reset", "--no-reset", kModule, "*IDN?"},
        {"query", "--timeout", "0", kModule, "*IDN?"},
        {"query", "--timeout", "2s", kModule, "*IDN?"},
        {"query", "--timeout", "9", "--timeout", "9", kModule, "*IDN?"},
        {"query", kModule, "*IDN?", "--timeout"},
        {"shell"},
        {"shell", kModule, "extra"},
        {"--version", kModule, "extra"},
        {"help", "frobnicate"},
        {"--log"},
        {"--log", long_path, "scan"},
    };
    for (const std::vector<std::string>& args : cases) {
        std::string shown;
        for (const std::string& arg : args) shown += " '" + arg + "'";
        SCOPED_TRACE("kxcmp" + shown);
        std::vector<std::string> logged = {"--log", path("log").string()};
        logged.insert(logged.end(), args.begin(), args.end());
        const Outcome run = kxcmp(logged);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("kxcmp: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(path("log")));
    }
}

TEST_F(Tool, HelpGoesToStdout) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}, {"--log", "x", "--help"}}) {
        const Outcome run = kxcmp(args);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.out.rfind("Usage: kxcmp [--log FILE] [--lock-timeout MS] COMMAND", 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
    for (const char* command :
         {"scan", "query", "info", "channels", "read", "status", "monitor", "set", "settings", "shell"}) {
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{command, "--help"}, {"help", command}}) {
            const Outcome run = kxcmp(args);
            SCOPED_TRACE(args[0] + " " + args[1]);
            EXPECT_EQ(run.exit_code, 0);
            EXPECT_EQ(run.out.rfind(std::string("Usage: kxcmp ") + command, 0), 0u) << run.out;
        }
    }
    // The commands that only inspect a module say that they do not reset it.
    for (const char* command : {"query", "info", "channels", "read", "status", "monitor", "set", "settings", "shell"})
        EXPECT_NE(kxcmp({"help", command}).out.find("not reset"), std::string::npos) << command;
}

}  // namespace
}  // namespace tooltest
