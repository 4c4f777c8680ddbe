// kxcmp set: the module-wide settings.
#include "tool_fixture.h"

namespace tooltest {
namespace {

// ---- set ----------------------------------------------------------------------

TEST_F(Tool, SetSendsEachOptionAsItsDriverCall) {
    // From power-on: both output polarities NORM, the three masks 0.
    const std::string polarities_read = "OUTP:POL:EXT:LATC?\n*ESR?\nOUTP:POL:EXT:INT?\n*ESR?\n";
    const struct {
        std::vector<std::string> options;
        std::string log;
    } cases[] = {
        {{"--debounce", "0.001"}, "INP:DEB 0.001000\n*ESR?\n"},
        {{"--debounce", "9.6e-06"}, "INP:DEB 0.000010\n*ESR?\n"},
        {{"--debounce", "0.6291456"}, "INP:DEB 0.629146\n*ESR?\n"},
        {{"--irq-polarity", "inv"}, polarities_read + "OUTP:POL:EXT:LATC NORM;:OUTP:POL:EXT:INT INV\n*ESR?\n"},
        {{"--latched-irq-polarity", "inv"},
         polarities_read + "OUTP:POL:EXT:LATC INV;:OUTP:POL:EXT:INT NORM\n*ESR?\n"},
        {{"--latched-irq-polarity", "norm", "--irq-polarity", "inv"},
         "OUTP:POL:EXT:LATC NORM;:OUTP:POL:EXT:INT INV\n*ESR?\n"},
        {{"--reg-interface", "0"}, "INHOUSE:PSEUDO 0\n*ESR?\n"},
        {{"--reg-interface", "1", "--reg-mask", "0", "--clear-latch", "1"},
         "INHOUSE:PSEUDO 1;:INHOUSE:REG_ENABLE 0;:INHOUSE:CLEAR_LATCH 1\n*ESR?\n"},
        // The acknowledge response goes out inverted.
        {{"--iack-response", "0", "--reg-interface", "1", "--clear-latch", "0", "--reg-mask", "1"},
         "INHOUSE:PSEUDO 1;:INHOUSE:REG_ENABLE 1;:INHOUSE:CLEAR_LATCH 0;:INHOUSE:REGINT 1\n*ESR?\n"},
        {{"--sre", "0x21"}, "*ESE?\n*ESR?\nSTAT:OPER:ENAB?\n*ESR?\n*SRE 33\n*ESR?\n*ESE 0\n*ESR?\nSTAT:OPER:ENAB 0\n*ESR?\n"},
        {{"--oper-enable", "255", "--ese", "60", "--sre", "0"},
         "*SRE 0\n*ESR?\n*ESE 60\n*ESR?\nSTAT:OPER:ENAB 255\n*ESR?\n"},
        // Everything at once: whatever is read comes first, then one call per kind.
        {{"--sre", "1", "--reg-interface", "0", "--irq-polarity", "inv", "--debounce", "1e-3"},
         polarities_read + "*ESE?\n*ESR?\nSTAT:OPER:ENAB?\n*ESR?\nINP:DEB 0.001000\n*ESR?\n"
                           "OUTP:POL:EXT:LATC NORM;:OUTP:POL:EXT:INT INV\n*ESR?\nINHOUSE:PSEUDO 0\n*ESR?\n"
                           "*SRE 1\n*ESR?\n*ESE 0\n*ESR?\nSTAT:OPER:ENAB 0\n*ESR?\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--log", path("log").string(), "set", kModule};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        const Outcome run = kxcmp(args);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(read_file(path("log")), c.log);
    }
}

TEST_F(Tool, SetSendsBackWhatItWasNotGivenAsTheModuleHasIt) {
    env_["KXTEST_SETUP"] = "OUTP:POL:EXT:LATC INV\n*SRE 4\n*ESE 8\nSTAT:OPER:ENAB 2";
    const struct {
        std::vector<std::string> options;
        std::string sent;  // the log's lines without the checks
    } cases[] = {
        {{"--irq-polarity", "inv"}, "OUTP:POL:EXT:LATC?\nOUTP:POL:EXT:INT?\nOUTP:POL:EXT:LATC INV;:OUTP:POL:EXT:INT INV\n"},
        {{"--ese", "16"}, "*SRE?\nSTAT:OPER:ENAB?\n*SRE 4\n*ESE 16\nSTAT:OPER:ENAB 2\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--log", path("log").string(), "set", kModule};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(c.options[0]);
        const Outcome run = kxcmp(args, KX_TEST_VISA_LIBRARY);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        std::string sent;
        for (const std::string& line : lines_of(read_file(path("log"))))
            if (line != "*ESR?") sent += line + "\n";
        EXPECT_EQ(sent, c.sent);
    }
}

TEST_F(Tool, SetStopsAtAFailedDriverCall) {
    // The first write after the set-up fails: the debounce, sent first.
    env_["KXTEST_SETUP"] = "*CLS";
    env_["KXTEST_FAIL"] = "viWrite 1 0xBFFF0015";
    const Outcome run = kxcmp({"--log", path("log").string(), "set", kModule, "--debounce", "0.001",
                               "--irq-polarity", "inv", "--latched-irq-polarity", "inv"},
                              KX_TEST_VISA_LIBRARY);
    expect_driver_failure(run, "kxcmp_config_debounce", "0xBFFF0015");
    EXPECT_EQ(read_file(path("log")).find("OUTP"), std::string::npos);
}

}  // namespace
}  // namespace tooltest
