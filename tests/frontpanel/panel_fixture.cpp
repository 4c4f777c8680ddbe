#include "panel_fixture.h"

#include <algorithm>

#include "visa_api.h"

namespace paneltest {
namespace {

constexpr int kMainControls[] = {
    soft::MAIN_CHANNEL,      soft::MAIN_RANGE,         soft::MAIN_POLARITY,         soft::MAIN_THRESHOLD,
    soft::MAIN_CHANNEL_TABLE, soft::MAIN_DEBOUNCE,     soft::MAIN_IRQ_POLARITY,     soft::MAIN_LATCHED_POLARITY,
    soft::MAIN_REG_INTERFACE, soft::MAIN_REG_MASK,     soft::MAIN_IACK_RESPONSE,    soft::MAIN_CLEAR_LATCH,
    soft::MAIN_ERROR,         soft::MAIN_CONNECTED,    soft::MAIN_SLOT,             soft::MAIN_SELECT_INSTR,
    soft::MAIN_CLOSE,         soft::MAIN_RESET,        soft::MAIN_ABOUT,            soft::MAIN_UPDATE,
    soft::MAIN_STATUS,        soft::MAIN_DIRECT_IO,    soft::MAIN_SELECT_CHANNELS,  soft::MAIN_READ_DATA,
    soft::MAIN_QUIT,
};

std::string traffic_entry(size_t i, long (*get)(size_t, char*, size_t)) {
    std::vector<char> buf(4096);
    long n = get(i, buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) >= buf.size()) {
        buf.resize(static_cast<size_t>(n) + 1);
        n = get(i, buf.data(), buf.size());
    }
    return std::string(buf.data(), static_cast<size_t>(n));
}

void reset_program_state() { soft::state() = soft::State{}; }

}  // namespace

std::vector<std::string> popups() {
    std::vector<std::string> out;
    for (const auto& p : kxui_test::popups()) out.push_back(p.title + " / " + p.text);
    return out;
}

std::vector<std::string> writes_to(const std::string& resource) {
    std::vector<std::string> out;
    const size_t n = kxsim_traffic_count();
    for (size_t i = 0; i < n; ++i) {
        if (traffic_entry(i, kxsim_traffic_resource) == resource) out.push_back(traffic_entry(i, kxsim_traffic_get));
    }
    return out;
}

std::vector<std::string> all_writes() {
    std::vector<std::string> out;
    const size_t n = kxsim_traffic_count();
    for (size_t i = 0; i < n; ++i) out.push_back(traffic_entry(i, kxsim_traffic_get));
    return out;
}

bool sent(const std::string& resource, const std::string& part) {
    for (const std::string& w : writes_to(resource)) {
        if (w.find(part) != std::string::npos) return true;
    }
    return false;
}

unsigned write_number(const std::string& command, const std::function<void()>& steps) {
    kxsim_traffic_clear();
    steps();
    const std::vector<std::string> writes = all_writes();
    const auto it = std::find(writes.begin(), writes.end(), command);
    return it == writes.end() ? 0 : static_cast<unsigned>(it - writes.begin()) + 1;
}

bool fail_write_of(const std::string& command, const std::function<void()>& steps) {
    const unsigned nth = write_number(command, steps);
    if (nth == 0) return false;
    kxsim_traffic_clear();
    kxsim_calls_clear();
    kxui_test::clear_popups();
    return kxsim_fail_call(KXSIM_OP_viWrite, nth, VI_ERROR_IO) == VI_SUCCESS;
}

std::string row(int channel, const char* range, const char* polarity, const char* threshold) {
    return "\033p20l" + std::to_string(channel) + "\033p90l" + range + "\033p160l" + polarity + "\033p240l" + threshold;
}

int value_int(int panel, int control) {
    int v = -12345;
    EXPECT_EQ(GetCtrlVal(panel, control, &v), 0) << control;
    return v;
}

double value_double(int panel, int control) {
    double v = -12345;
    EXPECT_EQ(GetCtrlVal(panel, control, &v), 0) << control;
    return v;
}

std::string value_text(int panel, int control) {
    std::vector<char> text(1 << 16);
    EXPECT_EQ(GetCtrlVal(panel, control, text.data(), text.size()), 0) << control;
    return text.data();
}

void PanelTest::SetUp() {
    load_chassis(nullptr);
    reset_program_state();
    kxui_test::clear_popups();
    kxui_test::clear_quit();
    kxui_test::set_resource_dir("");
}

void PanelTest::TearDown() {
    if (soft::state().instr_hndl != 0) kxcmp_close(soft::state().instr_hndl);
    if (soft::state().main_panel_hndl > 0) DiscardPanel(soft::state().main_panel_hndl);
    kxui_test::flush();
    EXPECT_EQ(kxui_test::open_panels(), 0) << "a panel outlived its parent";
    kxsim_load_chassis(nullptr);
}

void PanelTest::load_chassis(const char* description) {
    ASSERT_EQ(kxsim_load_chassis(description), VI_SUCCESS);
    kxsim_clear_faults();
    clear_observations();
}

void PanelTest::start() {
    ASSERT_TRUE(soft::start_up());
    ASSERT_GT(soft::state().main_panel_hndl, 0);
}

void PanelTest::clear_observations() {
    kxsim_traffic_clear();
    kxsim_calls_clear();
    kxui_test::clear_popups();
}

std::vector<int> PanelTest::usable_main_controls() {
    std::vector<int> out;
    for (int c : kMainControls) {
        if (!kxui_test::is_dimmed(main_panel(), c)) out.push_back(c);
    }
    return out;
}

}  // namespace paneltest
