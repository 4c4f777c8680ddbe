// kxcmp settings: what set changes, read back.
#include "tool_fixture.h"

namespace tooltest {
namespace {

// ---- settings -------------------------------------------------------------------

// The names of the settings, in the order settings prints them.
const char* const kSettingNames[] = {"debounce",    "irq-polarity",  "latched-irq-polarity", "reg-interface",
                                     "reg-mask",    "clear-latch",   "iack-response",        "sre",
                                     "ese",         "oper-enable"};

// settings' TSV output for these values, in the order of kSettingNames.
std::string settings_tsv(const std::vector<std::string>& values) {
    std::string text = "setting\tvalue\n";
    for (size_t k = 0; k < values.size() && k < std::size(kSettingNames); ++k)
        text += std::string(kSettingNames[k]) + "\t" + values[k] + "\n";
    return text;
}

// What the driver's queries send for the register interface in force
// (PSEUDO? 1), with the mask on or off, or not in force.
std::string settings_traffic(int level) {
    std::string log = "INP:DEB?\n*ESR?\nOUTP:POL:EXT:LATC?\n*ESR?\nOUTP:POL:EXT:INT?\n*ESR?\nINHOUSE:PSEUDO?\n*ESR?\n";
    if (level >= 1) log += "INHOUSE:REG_ENABLE?\n*ESR?\n";
    if (level >= 2) log += "INHOUSE:REGINT?\n*ESR?\n";
    if (level >= 1) log += "INHOUSE:CLEAR_LATCH?\n*ESR?\n";
    return log + "*SRE?\n*ESR?\n*ESE?\n*ESR?\nSTAT:OPER:ENAB?\n*ESR?\n";
}

TEST_F(Tool, SettingsReadsEachSettingThroughTheDriverAndDoesNotReset) {
    const struct {
        const char* name;
        std::string module;  // its chassis lines
        std::vector<std::string> values;
        int level;  // how far down the register-interface switches are read
    } cases[] = {
        {"power-on", "kx720 la 24 slot 3\n",
         {"9.6e-06", "norm", "norm", "0", "", "", "", "0x00", "0x00", "0x00"}, 0},
        // Stored, not in force: the driver reads no further.
        {"interface stored", "kx720 la 24 slot 3\nsetup INHOUSE:PSEUDO 1\nsetup INHOUSE:REG_ENABLE 1\n",
         {"9.6e-06", "norm", "norm", "0", "", "", "", "0x00", "0x00", "0x00"}, 0},
        {"interface in force, mask off",
         "kx720 la 24 slot 3 pseudo 1\nsetup INHOUSE:CLEAR_LATCH 1\nsetup INP:DEB 0.001\nsetup *SRE 33\n",
         {"0.0009984", "norm", "norm", "1", "0", "1", "", "0x21", "0x00", "0x00"}, 1},
        // The module's REGINT 1 is the driver's acknowledge response 0.
        {"mask on", "kx720 la 24 slot 3 pseudo 1\nsetup INHOUSE:REG_ENABLE 1\nsetup OUTP:POL:EXT:INT INV\n"
                    "setup *ESE 60\nsetup STAT:OPER:ENAB 255\n",
         {"9.6e-06", "inv", "norm", "1", "1", "0", "0", "0x00", "0x3C", "0xFF"}, 2},
        {"mask on, status byte", "kx720 la 24 slot 3 pseudo 1\nsetup INHOUSE:REG_ENABLE 1\nsetup INHOUSE:REGINT 0\n"
                                 "setup OUTP:POL:EXT:LATC INV\nsetup INP:DEB 0.629146\n",
         {"0.6291456", "norm", "inv", "1", "1", "0", "1", "0x00", "0x00", "0x00"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use_chassis("interface VXI 0\n" + c.module);
        const Outcome run = kxcmp({"--log", path("log").string(), "settings", kModule});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, settings_tsv(c.values));
        EXPECT_EQ(read_file(path("log")), settings_traffic(c.level));
    }
}

// settings' TSV lines as set's options: --NAME VALUE for each with a value.
std::vector<std::string> as_set_options(const std::string& tsv) {
    std::vector<std::string> options;
    const std::vector<std::string> lines = lines_of(tsv);
    for (size_t k = 1; k < lines.size(); ++k) {
        const size_t tab = lines[k].find('\t');
        if (tab == std::string::npos || tab + 1 == lines[k].size()) continue;
        options.push_back("--" + lines[k].substr(0, tab));
        options.push_back(lines[k].substr(tab + 1));
    }
    return options;
}

TEST_F(Tool, SettingsShowsWhatSetChangedAndGivenBackToSetChangesNothing) {
    // The register interface in force from the start, so that every switch shows.
    const ServedChassis served(dir_, "interface VXI 0\nkx720 la 24 slot 3 pseudo 1\n");
    ASSERT_TRUE(served.up());
    use_server(served.socket());
    const struct {
        std::vector<std::string> options;  // given to set, one after another on the same module
        std::vector<std::string> values;   // settings after it
    } cases[] = {
        {{}, {"9.6e-06", "norm", "norm", "1", "0", "0", "", "0x00", "0x00", "0x00"}},
        {{"--debounce", "0.001", "--latched-irq-polarity", "inv"},
         {"0.0009984", "norm", "inv", "1", "0", "0", "", "0x00", "0x00", "0x00"}},
        {{"--reg-interface", "1", "--reg-mask", "1", "--clear-latch", "1", "--iack-response", "1"},
         {"0.0009984", "norm", "inv", "1", "1", "1", "1", "0x00", "0x00", "0x00"}},
        {{"--sre", "0x21", "--ese", "60", "--oper-enable", "255", "--irq-polarity", "inv"},
         {"0.0009984", "inv", "inv", "1", "1", "1", "1", "0x21", "0x3C", "0xFF"}},
        {{"--reg-interface", "1", "--reg-mask", "0", "--clear-latch", "0", "--debounce", "0.6291456"},
         {"0.6291456", "inv", "inv", "1", "0", "0", "", "0x21", "0x3C", "0xFF"}},
        // Stored for the next power-on: the interface in force stays on.
        {{"--reg-interface", "0", "--debounce", "9.6e-06", "--sre", "0"},
         {"9.6e-06", "inv", "inv", "1", "0", "0", "", "0x00", "0x3C", "0xFF"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "as served" : c.options[0] + " " + c.options[1]);
        if (!c.options.empty()) {
            std::vector<std::string> args = {"set", kModule};
            args.insert(args.end(), c.options.begin(), c.options.end());
            const Outcome set = kxcmp(args);
            ASSERT_EQ(set.exit_code, 0) << set.err;
        }
        const Outcome shown = kxcmp({"--log", path("log").string(), "settings", kModule});
        EXPECT_EQ(shown.exit_code, 0) << shown.err;
        EXPECT_EQ(shown.err, "");
        EXPECT_EQ(shown.out, settings_tsv(c.values));
        EXPECT_EQ(read_file(path("log")), settings_traffic(c.values[4] == "1" ? 2 : 1));

        // Given back to set, the lines are taken and change nothing.
        std::vector<std::string> args = {"--log", path("log").string(), "set", kModule};
        const std::vector<std::string> options = as_set_options(shown.out);
        args.insert(args.end(), options.begin(), options.end());
        const Outcome back = kxcmp(args);
        EXPECT_EQ(back.exit_code, 0) << back.err;
        EXPECT_EQ(read_file(path("log")).find("*RST"), std::string::npos);
        EXPECT_EQ(kxcmp({"settings", kModule}).out, shown.out);
    }
}

TEST_F(Tool, SettingsStopsAtAFailedDriverCall) {
    // KX_TEST_VISA_LIBRARY: the interface in force, the mask off. Each query
    // is one write, its check another.
    env_["KXTEST_SETUP"] = "*CLS";
    const struct {
        const char* failure;
        const char* function;
    } cases[] = {
        {"viWrite 1 0xBFFF0015", "kxcmp_query_debounce"},
        {"viWrite 3 0xBFFF0015", "kxcmp_query_interrupt_polarity"},
        {"viWrite 9 0xBFFF0015", "kxcmp_query_reg_interface"},
        {"viWrite 17 0xBFFF0015", "kxcmp_query_device_status_reg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        env_["KXTEST_FAIL"] = c.failure;
        expect_driver_failure(kxcmp({"settings", kModule, "--format", "json"}, KX_TEST_VISA_LIBRARY), c.function,
                              "0xBFFF0015");
    }
}

}  // namespace
}  // namespace tooltest
