#include "ui_fixture.h"

#include <QTest>
#include <QWidget>

namespace uitest {
namespace {

std::vector<Event> g_events;

int on_ctrl(int panel, int control, int event, void*, int, int) {
    g_events.push_back({panel, control, event});
    if (in_control_callback) in_control_callback(panel, control, event);
    return 0;
}

int on_panel(int panel, int event, void*, int, int) {
    g_events.push_back({panel, 0, event});
    if (in_panel_callback) in_panel_callback(panel, event);
    return 0;
}

const UiCallback kCallbacks[] = {
    {"on_ctrl", on_ctrl, nullptr},
    {"on_panel", nullptr, on_panel},
};

}  // namespace

std::function<void(int, int, int)> in_control_callback;
std::function<void(int, int)> in_panel_callback;

std::vector<Event>& events() { return g_events; }

std::string describe_events() {
    std::string out;
    for (const Event& e : g_events) out += std::to_string(e.control) + ":" + std::to_string(e.event) + " ";
    return out;
}

void register_callbacks() {
    if (RegisterCallbacks(kCallbacks, 2) != 0) qFatal("callbacks not registered");
}

void UiTest::SetUp() {
    g_events.clear();
    in_control_callback = nullptr;
    in_panel_callback = nullptr;
    kxui_test::clear_popups();
    kxui_test::clear_quit();
    panel = load(uit::CTRLS);
    ASSERT_GT(panel, 0);
    show(panel);
}

void UiTest::TearDown() {
    in_control_callback = nullptr;
    in_panel_callback = nullptr;
    for (int handle : loaded) DiscardPanel(handle);  // gone already: refused, harmless
    kxui_test::flush();
    EXPECT_EQ(kxui_test::open_panels(), 0);
}

int UiTest::load(int panel_id, int parent) {
    const int handle = LoadPanel(parent, kUir, panel_id);
    if (handle > 0) loaded.push_back(handle);
    return handle;
}

void UiTest::show(int handle) {
    ASSERT_EQ(DisplayPanel(handle), 0);
    QWidget* w = kxui_test::window(handle);
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
}

int UiTest::count(int handle, int control, int event) const {
    int n = 0;
    for (const Event& e : g_events) n += e.panel == handle && e.control == control && e.event == event ? 1 : 0;
    return n;
}

}  // namespace uitest
