// The panel as one program among others on a served chassis: its continuous
// status poll runs while a script in another process reconfigures channels
// of the same module, each program under the module's lock. No popup, no
// error bit in what the poll shows, every change of the script made, and the
// module's error queue empty at the end. A program of its own: the chassis
// is a `kxsim serve` this main starts, in real time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kxsim.h"
#include "panel_fixture.h"
#include "ui_testing.h"

extern char** environ;

namespace paneltest {
namespace {

using namespace soft;

pid_t spawn(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

int wait_for(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class ServedPanel : public PanelTest {};

TEST_F(ServedPanel, TheStatusPollRunsBesideAScriptThatReconfiguresChannels) {
    start();
    kxui_test::click(main_panel(), MAIN_STATUS);
    const int status = state().status_model_hndl;
    ASSERT_GT(status, 0);
    // The script: every threshold to every channel, in turn, one command a
    // run, each run checked by the shell.
    std::string loop = "for v in 2.5 -5 7.5 0 2.5 -5 7.5 0; do for c in 1 9 16; do " KX_TOOL
                       " --lock-timeout 10000 channels VXI0::24::INSTR set $c --threshold $v --no-header "
                       ">/dev/null || exit 1; done; done";
#ifdef KX_PRELOAD
    loop = "export LD_PRELOAD=" KX_PRELOAD " ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\"; " + loop;
#endif
    const pid_t script = spawn({"/bin/sh", "-c", loop});
    ASSERT_GT(script, 0);
    int script_status = -1;
    int passes = 0;
    std::vector<int> flagged;  // event status values with an error bit
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++passes;
        const int esr = value_int(status, STATUS_ESR_VALUE);
        if (esr & 0x3C) flagged.push_back(esr);
        int ended = 0;
        if (script_status < 0 && waitpid(script, &ended, WNOHANG) == script)
            script_status = WIFEXITED(ended) ? WEXITSTATUS(ended) : 128 + WTERMSIG(ended);
        if (script_status >= 0 || std::chrono::steady_clock::now() > deadline) {
            timer.stop();
            kxui_test::click(status, STATUS_CONTINUOUS);  // off: the poll ends
        }
    });
    timer.start(0);
    kxui_test::click(status, STATUS_CONTINUOUS);
    if (script_status < 0) {
        kill(script, SIGKILL);
        script_status = wait_for(script);
    }
    EXPECT_EQ(script_status, 0);
    EXPECT_GT(passes, 10) << "the poll ran beside the script";
    EXPECT_EQ(popups(), std::vector<std::string>{});
    EXPECT_EQ(flagged, std::vector<int>{});
    EXPECT_EQ(value_int(main_panel(), MAIN_ERROR), 0);
    // The script's last change stands, and nothing went wrong in the module.
    ViUInt16 mask = 0;
    ViReal32 threshold = 0;
    ViInt16 polarity = 0, range = 0;
    for (ViInt16 channel : {1, 9, 16}) {
        ASSERT_EQ(kxcmp_query_channel_params(state().instr_hndl, channel, &mask, &threshold, &polarity, &range),
                  VI_SUCCESS);
        EXPECT_EQ(threshold, 0.0f) << channel;
    }
    ViInt32 code = -1;
    ViChar text[kReplySize] = {};
    ASSERT_EQ(kxcmp_error_query(state().instr_hndl, &code, text), VI_SUCCESS);
    EXPECT_EQ(code, 0) << text;
}

}  // namespace
}  // namespace paneltest

int main(int argc, char** argv) {
    char dir_template[] = "/tmp/kxpanel-served-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (dir == nullptr) return 1;
    const std::string socket = std::string(dir) + "/kxsim.sock";
    const pid_t server = paneltest::spawn({KX_KXSIM, "serve", "--socket", socket});
    if (server < 0) return 1;
    // Up when `kxsim status` gets an answer.
    bool up = false;
    for (int i = 0; i < 500 && !up; ++i) {
        up = paneltest::wait_for(paneltest::spawn({KX_KXSIM, "status", "--socket", socket})) == 0;
        if (!up) usleep(20000);
    }
    setenv("KXSIM_SERVER", socket.c_str(), 1);
    setenv("KXCMP_VISA_LIBRARY", PANEL_VISA_LIBRARY, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int result = 1;
    if (up) {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        kxui_test::record_popups();
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    paneltest::wait_for(paneltest::spawn({KX_KXSIM, "stop", "--socket", socket}));
    paneltest::wait_for(server);
    std::filesystem::remove_all(dir);
    return result;
}
