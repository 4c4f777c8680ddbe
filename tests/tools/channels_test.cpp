// kxcmp channels: the list and the changes of lists of channels.
#include "tool_fixture.h"

namespace tooltest {
namespace {

// ---- channels -----------------------------------------------------------------

const std::regex kChannelLine("([0-9]+)\t[01]\t-?[0-9]+\\.[0-9]{6}\t(norm|inv)\t(10|100)");

TEST_F(Tool, ChannelsListsAllSixteenInOrder) {
    const Outcome run = kxcmp({"channels", kModule, "--no-header"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 16u) << run.out;
    for (int channel = 1; channel <= 16; ++channel) {
        std::smatch fields;
        ASSERT_TRUE(std::regex_match(lines[channel - 1], fields, kChannelLine)) << lines[channel - 1];
        EXPECT_EQ(fields[1], std::to_string(channel));
    }
}

// The module's line for channel 5 after power-on, split into its fields.
std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST_F(Tool, ChannelSetSendsOnlyWhatChangesAndKeepsTheRest) {
    const Outcome listing = kxcmp({"channels", kModule});
    ASSERT_EQ(listing.exit_code, 0) << listing.err;
    ASSERT_EQ(lines_of(listing.out).at(0), "channel\tenable\tthreshold\tpolarity\trange");
    const std::vector<std::string> before = fields_of(lines_of(listing.out).at(5));  // channel 5
    ASSERT_EQ(before.size(), 5u);
    const std::string& enable = before[1];
    const std::string& threshold = before[2];
    const std::string polarity = upper(before[3]);
    const std::string& range = before[4];
    const std::string other_enable = enable == "1" ? "0" : "1";
    const std::string other_polarity = polarity == "NORM" ? "inv" : "norm";
    const std::string other_range = range == "10" ? "100" : "10";

    const std::string query = "INP:MASK? 5\n*ESR?\nINP:OFFS? 5\n*ESR?\nINP:POL? 5\n*ESR?\nINP:RANG? 5\n*ESR?\n";
    struct Case {
        std::vector<std::string> options;
        bool reads_first;      // the channel is read before: a setting the driver takes with it is not given
        std::string commands;  // sent before the channel is read back
        std::string shown;
    };
    // Thresholds lie on the module's 0.04 V steps, so they read back as sent.
    const Case cases[] = {
        {{"--enable", other_enable}, false, "INP:MASK " + other_enable + ", (@5)\n*ESR?\n",
         "5\t" + other_enable + "\t" + threshold + "\t" + before[3] + "\t" + range + "\n"},
        {{"--threshold", "-2.48"}, true,
         "INP:OFFS -2.480000, (@5);POL " + polarity + ", (@5);RANG " + range + ", (@5)\n*ESR?\n",
         "5\t" + enable + "\t-2.480000\t" + before[3] + "\t" + range + "\n"},
        {{"--range", other_range}, true,
         "INP:OFFS " + threshold + ", (@5);POL " + polarity + ", (@5);RANG " + other_range + ", (@5)\n*ESR?\n",
         "5\t" + enable + "\t" + threshold + "\t" + before[3] + "\t" + other_range + "\n"},
        {{"--polarity", other_polarity, "--threshold", "9.96", "--enable", other_enable, "--range", other_range},
         false,
         "INP:MASK " + other_enable + ", (@5)\n*ESR?\nINP:OFFS 9.960000, (@5);POL " + upper(other_polarity) +
             ", (@5);RANG " + other_range + ", (@5)\n*ESR?\n",
         "5\t" + other_enable + "\t9.960000\t" + other_polarity + "\t" + other_range + "\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--log", path("log").string(), "channels", kModule, "set", "5"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome run = kxcmp(args);
        SCOPED_TRACE(c.options[0]);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "channel\tenable\tthreshold\tpolarity\trange\n" + c.shown);
        EXPECT_EQ(read_file(path("log")), (c.reads_first ? query : "") + c.commands + query);
    }
}

// The four queries of reading channel N back.
std::string channel_queries(int channel) {
    std::string text;
    for (const char* header : {"INP:MASK? ", "INP:OFFS? ", "INP:POL? ", "INP:RANG? "})
        text += header + std::to_string(channel) + "\n*ESR?\n";
    return text;
}

TEST_F(Tool, ChannelListsGoOutInOneDriverCallPerKindOfSetting) {
    struct Case {
        std::vector<std::string> words;  // after RESOURCE
        std::vector<int> channels;       // as the list names them: ascending, each once
        std::string commands;            // after what is read first, before the read-back
        std::vector<int> read_first;
        std::string shown_field;         // a field every printed line has, "" for none
    };
    std::string all_sixteen;
    for (int channel = 1; channel <= 16; ++channel) all_sixteen += (channel > 1 ? "," : "") + std::to_string(channel);
    std::string four_channels;
    for (const int channel : {1, 3, 5, 6})
        four_channels += "INP:OFFS 2.480000, (@" + std::to_string(channel) + ");POL INV, (@" +
                         std::to_string(channel) + ");RANG 100, (@" + std::to_string(channel) + ")\n*ESR?\n";
    const Case cases[] = {
        {{"set", "1,3,5-6", "--threshold", "2.48", "--polarity", "inv", "--range", "100"}, {1, 3, 5, 6},
         four_channels, {}, "\t2.480000\tinv\t100"},
        {{"enable", "1-3"}, {1, 2, 3}, "INP:MASK 1, (@1,2,3)\n*ESR?\n", {}, "\t1\t"},
        {{"disable", "all"}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         "INP:MASK 0, (@" + all_sixteen + ")\n*ESR?\n", {}, "\t0\t"},
        // Overlaps and any order: each channel once, ascending.
        {{"set", "16,2-3,1-2", "--enable", "1"}, {1, 2, 3, 16}, "INP:MASK 1, (@1,2,3,16)\n*ESR?\n", {}, "\t1\t"},
        // What is not given is sent back as the module has it (power-on: 0 V, 10 V range).
        {{"set", "7,9", "--polarity", "inv"}, {7, 9},
         "INP:OFFS 0.000000, (@7);POL INV, (@7);RANG 10, (@7)\n*ESR?\n"
         "INP:OFFS 0.000000, (@9);POL INV, (@9);RANG 10, (@9)\n*ESR?\n",
         {7, 9}, "\tinv\t10"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--log", path("log").string(), "channels", kModule};
        args.insert(args.end(), c.words.begin(), c.words.end());
        SCOPED_TRACE(c.words[0] + " " + c.words[1]);
        const Outcome run = kxcmp(args);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        std::string expected;
        for (const int channel : c.read_first) expected += channel_queries(channel);
        expected += c.commands;
        for (const int channel : c.channels) expected += channel_queries(channel);
        EXPECT_EQ(read_file(path("log")), expected);
        std::vector<std::string> lines = lines_of(run.out);
        ASSERT_EQ(lines.size(), c.channels.size() + 1) << run.out;
        EXPECT_EQ(lines.front(), "channel\tenable\tthreshold\tpolarity\trange");
        lines.erase(lines.begin());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(fields_of(lines[i]).at(0), std::to_string(c.channels[i]));
            EXPECT_NE(lines[i].find(c.shown_field), std::string::npos) << lines[i];
        }
    }
}

}  // namespace
}  // namespace tooltest
