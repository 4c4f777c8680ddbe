// What the ui tests share: the program side (a callback table that records
// every event and can run a step inside the callback) and a fixture that
// loads the panel with every kind of control, shown and active.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui_test_uir_ids.h"
#include "ui_testing.h"
#include "userint.h"

namespace uitest {

// The resource file kx_add_uir put beside the test program.
inline constexpr const char* kUir = "ui_test.uir";

struct Event {
    int panel;
    int control;  // 0 for a panel callback
    int event;
};

// Events the callbacks saw, oldest first.
std::vector<Event>& events();
// Run inside every control (panel) callback after it is recorded.
extern std::function<void(int panel, int control, int event)> in_control_callback;
extern std::function<void(int panel, int event)> in_panel_callback;

// The events seen, for failure messages: "control:event ...".
std::string describe_events();

// Registers "on_ctrl" and "on_panel", the names the test forms use.
void register_callbacks();

class UiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads a panel that TearDown discards (if the test did not).
    int load(int panel_id, int parent = 0);
    // Shows the panel and makes its window the active one, as a user's
    // window is when they type into it.
    void show(int handle);
    // Events of one control (or, with control 0, of the panel callback).
    int count(int handle, int control, int event) const;
    int commits(int control) const { return count(panel, control, EVENT_COMMIT); }

    int panel = 0;  // CTRLS, shown and active
    std::vector<int> loaded;
};

}  // namespace uitest
