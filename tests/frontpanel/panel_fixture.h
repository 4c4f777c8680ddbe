// What every panel test shares: the program's state back to its start, a
// chassis of the test's choosing, the recorded popups and traffic, and the
// checks that nothing was left open.
#pragma once

#include <gtest/gtest.h>

#include <QEvent>
#include <QObject>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "kxsim.h"
#include "soft.h"
#include "ui_testing.h"

namespace paneltest {

// Default chassis: KX720s at VXI0 LA 24 (slot 3) and LA 40 (slot 6).
inline constexpr const char* kFirst = "VXI0::24::INSTR";

// "TITLE / text" of every popup since the last clear.
std::vector<std::string> popups();
// Writes the module at `resource` received since the last clear.
std::vector<std::string> writes_to(const std::string& resource);
// Every write since the last clear, from every session.
std::vector<std::string> all_writes();
// Whether some write to `resource` contains `part`.
bool sent(const std::string& resource, const std::string& part);

// Makes the write of `command` fail (VI_ERROR_IO, nothing reaches the
// module) the next time `steps` runs: `steps` is run once first to see where
// that write falls; then the chassis and the program start afresh.
// Returns false when `steps` never writes `command`.
bool fail_write_of(const std::string& command, const std::function<void()>& steps);
// Which write (1 = the first) of `steps` is `command`; 0 when none.
unsigned write_number(const std::string& command, const std::function<void()>& steps);

// Runs `action` once, the first time `window` is repainted: in the middle of
// a wait, between two interrupts. The action is taken out before it runs,
// since it may not return (a signal that ends the program).
class AtFirstPaint : public QObject {
public:
    AtFirstPaint(QWidget* window, std::function<void()> action) : action_(std::move(action)) {
        window->installEventFilter(this);
    }
    bool done = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (!done && event->type() == QEvent::UpdateRequest) {
            done = true;
            auto action = std::move(action_);
            action();
        }
        return false;
    }

private:
    std::function<void()> action_;
};

// The row the channel table shows for a channel with these settings.
std::string row(int channel, const char* range, const char* polarity, const char* threshold);

int value_int(int panel, int control);
double value_double(int panel, int control);
std::string value_text(int panel, int control);

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Replaces the chassis (nullptr: the default one).
    void load_chassis(const char* description);
    // Runs the program's start-up; expects the main panel to be shown.
    void start();
    void clear_observations();
    // Controls of the main panel that take input now (not dimmed).
    std::vector<int> usable_main_controls();
    int main_panel() const { return soft::state().main_panel_hndl; }
};

}  // namespace paneltest
