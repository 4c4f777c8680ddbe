// Start-up with no VISA library to bind (this program's KXCMP_VISA_LIBRARY
// names a file that does not exist): the user is told why nothing can be
// reached, then sees the usual start-up failures, and no wait message stands
// behind any of the popups.
#include "panel_fixture.h"
#include "visa_binding.h"

namespace paneltest {
namespace {

using NoVisaLibraryTest = PanelTest;

TEST_F(NoVisaLibraryTest, TheFirstPopupNamesTheVariableAndTheLibrariesTried) {
    ASSERT_STREQ(visa::bound_library(), "");
    start();
    const auto shown = kxui_test::popups();
    ASSERT_EQ(popups(), (std::vector<std::string>{
                            "ERROR / No VISA library could be loaded, so no instrument can be reached.\n\n"
                            "Tried:\n    " PANEL_VISA_LIBRARY ": No such file or directory\n\n"
                            "KXCMP_VISA_LIBRARY names \"" PANEL_VISA_LIBRARY "\". Set it to the path or the name "
                            "of a VISA library, or unset it to try the usual ones.",
                            "ERROR / Error scanning the chassis", "ERROR / Autoconnect to first failed"}));
    for (const kxui_test::Popup& popup : shown) {
        EXPECT_EQ(std::count(popup.windows.begin(), popup.windows.end(), "Please Wait"), 0) << popup.text;
    }
    EXPECT_EQ(usable_main_controls(), (std::vector<int>{soft::MAIN_SELECT_INSTR, soft::MAIN_QUIT}));
    EXPECT_NE(kxui_test::title(main_panel()).find("VISA: none loaded"), std::string::npos);
}

// With no VISA library named the text says so; the names tried are the
// binding's usual ones.
TEST_F(NoVisaLibraryTest, UnsetTheTextSaysHowToNameOne) {
    unsetenv("KXCMP_VISA_LIBRARY");
    const std::string text = soft::no_visa_library_text();
    setenv("KXCMP_VISA_LIBRARY", PANEL_VISA_LIBRARY, 1);
    EXPECT_NE(text.find("KXCMP_VISA_LIBRARY is not set. Set it to the path or the name of the VISA library to use."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Tried:\n    "), std::string::npos) << text;
}

}  // namespace
}  // namespace paneltest
