// Chassis descriptions: the example files, the built-in default, broken
// descriptions, and KXSIM_CHASSIS at start-up.
#include "sim_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <vector>

namespace {

using ChassisFiles = SimTest;

std::string chassis_file(const char* name) { return std::string(KXSIM_CHASSIS_DIR) + "/" + name; }

struct Resource {
    std::string name;
    ViInt16 la, slot;
    ViUInt16 manf, model, intf, type;
    std::string idn;
    bool operator==(const Resource&) const = default;
};

// Everything a caller can learn about the present chassis.
std::vector<Resource> survey(ViSession rm) {
    std::vector<Resource> out;
    ViFindList list = VI_NULL;
    ViChar desc[VI_FIND_BUFLEN];
    ViStatus st = viFindRsrc(rm, "?*", &list, nullptr, desc);
    while (st == VI_SUCCESS) {
        Resource r{desc, 0, 0, 0, 0, 0, 0, ""};
        ViSession vi = VI_NULL;
        EXPECT_EQ(viOpen(rm, desc, VI_NO_LOCK, 0, &vi), VI_SUCCESS);
        viGetAttribute(vi, VI_ATTR_VXI_LA, &r.la);
        viGetAttribute(vi, VI_ATTR_SLOT, &r.slot);
        viGetAttribute(vi, VI_ATTR_MANF_ID, &r.manf);
        viGetAttribute(vi, VI_ATTR_MODEL_CODE, &r.model);
        viGetAttribute(vi, VI_ATTR_INTF_NUM, &r.intf);
        viGetAttribute(vi, VI_ATTR_INTF_TYPE, &r.type);
        r.idn = SimTest::send(vi, "*IDN?") == VI_SUCCESS ? SimTest::receive(vi) : "";
        viClose(vi);
        out.push_back(r);
        st = viFindNext(list, desc);
    }
    if (list) viClose(list);
    return out;
}

TEST_F(ChassisFiles, TheDefaultFileIsTheBuiltInChassis) {
    std::vector<Resource> builtin = survey(rm);
    ASSERT_EQ(builtin.size(), 4u);
    const std::array<std::pair<ViInt16, ViInt16>, 4> places{{{0, 0}, {24, 3}, {32, 4}, {40, 6}}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(builtin[i].la, places[i].first);
        EXPECT_EQ(builtin[i].slot, places[i].second);
        EXPECT_EQ(builtin[i].manf == 0xD61 && builtin[i].model == 0x2D0, i == 1 || i == 3);
    }
    ASSERT_EQ(kxsim_load_chassis_file(chassis_file("default.chassis").c_str()), VI_SUCCESS);
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    EXPECT_EQ(survey(rm), builtin);
}

TEST_F(ChassisFiles, ExampleFilesLoad) {
    struct Example {
        const char* file;
        std::vector<std::string> names;
    };
    const Example examples[] = {
        {"gpib-vxi.chassis", {"GPIB-VXI0::0::INSTR", "GPIB-VXI0::24::INSTR", "GPIB-VXI0::32::INSTR"}},
        {"two-interfaces.chassis",
         {"VXI0::0::INSTR", "VXI0::24::INSTR", "VXI1::0::INSTR", "VXI1::16::INSTR", "VXI1::48::INSTR"}},
        {"demo.chassis", {"VXI0::0::INSTR", "VXI0::24::INSTR"}},
        {"field-replay.chassis", {"VXI0::0::INSTR", "VXI0::24::INSTR"}},  // its record beside it
    };
    for (const Example& e : examples) {
        ASSERT_EQ(kxsim_load_chassis_file(chassis_file(e.file).c_str()), VI_SUCCESS) << e.file;
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
        std::vector<std::string> names;
        for (const Resource& r : survey(rm)) {
            names.push_back(r.name);
            EXPECT_EQ(r.type, r.name.rfind("GPIB-VXI", 0) == 0 ? VI_INTF_GPIB_VXI : VI_INTF_VXI);
        }
        EXPECT_EQ(names, e.names) << e.file;
        EXPECT_EQ(viClose(rm), VI_SUCCESS);
    }
    rm = VI_NULL;
}

struct Broken {
    const char* text;
    int line;
};

TEST_F(ChassisFiles, BrokenDescriptionsAreRefusedNamingTheLine) {
    const Broken cases[] = {
        {"kx720 la 24 slot 3\n", 1},                                  // no interface yet
        {"interface VXI 0\nkx720 la 24\n", 2},                       // no slot
        {"interface VXI 0\nkx720 slot 3\n", 2},                      // no la
        {"interface VXI 0\nkx720 la 256 slot 3\n", 2},
        {"interface VXI 0\nkx720 la 24 slot 13\n", 2},
        {"interface VXI 0\nkx720 la 24 slot 3\nkx720 la 24 slot 4\n", 3},  // la twice
        {"interface VXI 0\ninterface VXI 0\n", 2},
        {"interface USB 0\n", 1},
        {"interface VXI\n", 1},
        {"interface VXI 0 extra\n", 1},
        {"interface VXI 0\ndevice la 1 slot 1\n", 2},                // device without manf/model
        {"interface VXI 0\ndevice la 1 slot 1 manf 0x1000 model 1\n", 2},
        {"interface VXI 0\nkx720 la 24 slot 3 colour red\n", 2},
        {"interface VXI 0\nkx720 la 24 slot 3 idn\n", 2},
        {"interface VXI 0\n# fine\n\ninput 1 constant 1\n", 4},     // input without a kx720
        {"interface VXI 0\ndevice la 1 slot 1 manf 1 model 1\ninput 1 constant 1\n", 3},
        {"interface VXI 0\nkx720 la 24 slot 3\ninput 17 constant 1\n", 3},
        {"interface VXI 0\nkx720 la 24 slot 3\ninput 0 constant 1\n", 3},
        {"interface VXI 0\nkx720 la 24 slot 3\ninput 5-2 constant 1\n", 3},
        {"interface VXI 0\nkx720 la 24 slot 3\ninput 1 constant\n", 3},
        {"interface VXI 0\nkx720 la 24 slot 3\ninput 1 constant nan\n", 3},
        {"interface VXI 0\nkx720 la 24 slot 3\ninput 1 constant 1 2\n", 3},
        {"interface VXI 0\nkx720 la 24 slot 3\ninput 1 square offset 0 amplitude 5\n", 3},  // no period
        {"interface VXI 0\nkx720 la 24 slot 3\ninput 1 square period 0\n", 3},
        {"interface VXI 0\nkx720 la 24 slot 3\ninput 1 square period -1\n", 3},
        {"interface VXI 0\nkx720 la 24 slot 3\ninput 1 triangle period 1\n", 3},
        {"interface VXI 0\nkx720 la 24 slot 3\ninput 1 sine period 1 amplitude 1e400\n", 3},
        {"interface VXI 0\nkx720 la 0x slot 3\n", 2},
        {"interface VXI 0\nkx720 la 24 slot 3 pseudo 2\n", 2},
        {"interface VXI 0\ndevice la 1 slot 1 manf 1 model 1 pseudo 1\n", 2},  // a KX720's setting only
        {"interface VXI 0\nsetup *RST\n", 2},                                   // setup without a kx720
        {"interface VXI 0\nkx720 la 24 slot 3\nsetup   \n", 3},
        {"nonsense\n", 1},
    };
    for (const Broken& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(kxsim_load_chassis(c.text), VI_ERROR_INV_PARAMETER) << c.text;
        std::string message = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(message.find("line " + std::to_string(c.line) + ":"), std::string::npos) << c.text << message;
    }
    // A refused description leaves the chassis (and the open RM) as it was.
    EXPECT_EQ(survey(rm).size(), 4u);
}

TEST_F(ChassisFiles, OverlongInput) {
    ::testing::internal::CaptureStderr();
    std::string long_line = "interface VXI 0\nkx720 la 24 slot 3 idn " + std::string(2000, 'x') + "\n";
    EXPECT_EQ(kxsim_load_chassis(long_line.c_str()), VI_ERROR_INV_PARAMETER);
    std::string long_idn = "interface VXI 0\nkx720 la 24 slot 3 idn " + std::string(300, 'x') + "\n";
    EXPECT_EQ(kxsim_load_chassis(long_idn.c_str()), VI_ERROR_INV_PARAMETER);
    std::string huge(2u << 20, '#');
    EXPECT_EQ(kxsim_load_chassis(huge.c_str()), VI_ERROR_INV_PARAMETER);
    ::testing::internal::GetCapturedStderr();
}

// A private temporary directory holding a FIFO that nothing writes to.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = ::testing::TempDir() + "kxsim-scratch-XXXXXX";
        if (mkdtemp(pattern.data())) dir = pattern;
        EXPECT_FALSE(dir.empty());
        EXPECT_EQ(mkfifo(fifo().c_str(), 0600), 0);
    }
    ~ScratchDir() {
        std::remove(fifo().c_str());
        rmdir(dir.c_str());
    }
    std::string fifo() const { return dir + "/fifo"; }
    std::string dir;
};

TEST_F(ChassisFiles, MissingFile) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(kxsim_load_chassis_file("/nonexistent/kx.chassis"), VI_ERROR_FILE_ACCESS);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("/nonexistent/kx.chassis"), std::string::npos);
    EXPECT_EQ(kxsim_load_chassis_file(nullptr), VI_ERROR_INV_PARAMETER);
    ScratchDir temp;
    std::string big = temp.dir + "/big.chassis";
    std::ofstream(big).close();
    ASSERT_EQ(truncate(big.c_str(), (1 << 20) + 1), 0);  // a sparse file of zero bytes
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(kxsim_load_chassis_file(big.c_str()), VI_ERROR_FILE_IO);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("larger than 1 MiB"), std::string::npos);
    std::remove(big.c_str());
    EXPECT_EQ(survey(rm).size(), 4u);
}

// Only a regular file is read: a FIFO without a writer would block the open
// (or the first read) for ever, a directory cannot be read, a device may
// never end. The loader refuses each at once and keeps the chassis.
TEST_F(ChassisFiles, WhatIsNotARegularFileIsRefused) {
    ScratchDir temp;
    for (const std::string& path : {temp.fifo(), temp.dir, std::string("/dev/zero"), std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        ::testing::internal::CaptureStderr();
        auto load = std::async(std::launch::async, [&] { return kxsim_load_chassis_file(path.c_str()); });
        if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the load did not return";
            // A writer that comes and goes lets a reader blocked on the FIFO go on.
            ::close(::open(temp.fifo().c_str(), O_WRONLY | O_NONBLOCK));
        }
        EXPECT_EQ(load.get(), VI_ERROR_FILE_ACCESS);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "kxsim: " + path + ": not a regular file\n");
        EXPECT_EQ(survey(rm).size(), 4u);
    }
}

TEST_F(ChassisFiles, IdentificationAndInputsFromTheDescription) {
    ASSERT_EQ(kxsim_load_chassis("INTERFACE vxi 5\n"
                                 "  Device LA 9 SLOT 2 MANF 0x0AB MODEL 77 IDN  Maker, Model #7 ,  S/N 1 ,2.0  \n"
                                 "kx720 la 10 slot 3\n"
                                 "input all constant -2.5\n"
                                 "input 3-4 ramp period 2 offset 1 amplitude 4\n"),
              VI_SUCCESS);
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    std::vector<Resource> r = survey(rm);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].name, "VXI5::9::INSTR");
    EXPECT_EQ(r[0].idn, "Maker, Model #7 ,  S/N 1 ,2.0\n");
    EXPECT_EQ(r[0].manf, 0xAB);
    EXPECT_EQ(r[0].model, 77);
}

// A module that kept its register interface and was set up by a start-up
// script interrupts a program that never configured it.
TEST_F(ChassisFiles, ARegisterInterfaceInForceAndSetupLinesLetTheModuleInterruptAtOnce) {
    ASSERT_EQ(kxsim_load_chassis("interface VXI 0\n"
                                 "kx720 la 24 slot 3 pseudo 1\n"
                                 "input 1 square offset 0 amplitude 5 period 1\n"
                                 "setup INHOUSE:REG_ENABLE 1;:INP:MASK 1, (@1)\n"
                                 "setup INP:MASK? 1\n"),
              VI_SUCCESS);
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ViSession vi = VI_NULL;
    ASSERT_EQ(viOpen(rm, "VXI0::24::INSTR", VI_NO_LOCK, 0, &vi), VI_SUCCESS);
    EXPECT_EQ(query(vi, "INHOUSE:PSEUDO?"), "1\n");
    EXPECT_EQ(query(vi, "INHOUSE:REG_ENABLE?"), "1\n");
    EXPECT_EQ(query(vi, "SYST:ERR?"), "0,\"No error\"\n") << "the setup's query left no reply behind";
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_VXI_SIGP, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ViEventType type = 0;
    ViEvent event = VI_NULL;
    ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_VXI_SIGP, 3000, &type, &event), VI_SUCCESS);
    ViUInt16 id = 0;
    viGetAttribute(event, VI_ATTR_SIGP_STATUS_ID, &id);
    EXPECT_EQ(id, 0x7B18);
    viClose(event);
    viClose(vi);
}

// Runs the probe with `env` set and returns what it printed. A probe that has
// not ended after 20 seconds is killed, so that a hang fails the test instead
// of stopping the suite; exit_code is then 137.
std::string run_probe(const std::string& env, int* exit_code = nullptr) {
    std::string command = env + " timeout -s KILL 20 " + KXSIM_PROBE + " 2>&1";
    std::string out;
    int status = -1;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        status = pclose(p);
    }
    if (exit_code) *exit_code = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

TEST(ChassisAtStartUp, KxsimChassisSelectsTheDescription) {
    EXPECT_EQ(run_probe("KXSIM_CHASSIS=" + chassis_file("gpib-vxi.chassis")),
              "GPIB-VXI0::0::INSTR\nGPIB-VXI0::24::INSTR\nGPIB-VXI0::32::INSTR\n");
    EXPECT_EQ(run_probe("KXSIM_CHASSIS="), "VXI0::0::INSTR\nVXI0::24::INSTR\nVXI0::32::INSTR\nVXI0::40::INSTR\n");
}

TEST(ChassisAtStartUp, ABrokenDescriptionGivesAnEmptyChassisAndAMessage) {
    std::string path = ::testing::TempDir() + "broken.chassis";
    std::ofstream(path) << "interface VXI 0\nkx720 la 24 slot 99\n";
    std::string out = run_probe("KXSIM_CHASSIS=" + path);
    EXPECT_NE(out.find(path + ": line 2:"), std::string::npos) << out;
    EXPECT_NE(out.find("empty chassis"), std::string::npos) << out;
    EXPECT_EQ(out.find("::INSTR"), std::string::npos) << out;
    out = run_probe("KXSIM_CHASSIS=/nonexistent/file");
    EXPECT_NE(out.find("/nonexistent/file"), std::string::npos) << out;
    out = run_probe("KXSIM_CHASSIS=/dev/zero");
    EXPECT_NE(out.find("empty chassis"), std::string::npos) << out;
    std::remove(path.c_str());
}

// A FIFO named at start-up does not stall the first VISA call.
TEST(ChassisAtStartUp, AFifoGivesAnEmptyChassisAndAMessage) {
    ScratchDir temp;
    int exit_code = -1;
    std::string out = run_probe("KXSIM_CHASSIS=" + temp.fifo(), &exit_code);
    EXPECT_EQ(exit_code, 0) << "137: the probe hung and was killed";
    EXPECT_EQ(out, "kxsim: KXSIM_CHASSIS=" + temp.fifo() +
                       ": not a regular file; using an empty chassis (no instruments)\n");
}

}  // namespace
