// The user-interface operations on a headless Qt, with popups recorded
// instead of waiting for a person.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "ui_fixture.h"
#include "ui_testing.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    kxui_test::record_popups();
    uitest::register_callbacks();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
