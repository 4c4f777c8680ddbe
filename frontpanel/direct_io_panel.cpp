// The direct I/O panel: any SCPI text sent unchanged, the reply of a query,
// and a history of the module's errors.

#include <cstdio>
#include <iterator>

#include "soft.h"

namespace soft {

namespace {
constexpr int kHistoryLines = 100;
// What DIRECT_COMMAND holds (99 characters) and its terminator.
constexpr int kCommandSize = 100;
}  // namespace

SOFT_CALLBACK(direct_io_panel) {
    State& s = state();
    if (event != EVENT_COMMIT || s.direct_hndl > 0) return 0;
    const int handle = load_sub_panel(s.main_panel_hndl, DIRECT);
    if (handle < 0) return 0;
    s.direct_hndl = handle;
    s.error_line_count = 0;
    DisplayPanel(handle);
    SetPanelAttribute(panel, ATTR_DIMMED, 1);
    SetActiveCtrl(handle, DIRECT_COMMAND);
    return 0;
}

namespace {
// One line more in the history: "%d, " and the message. A full history drops
// its oldest line, so it always ends with the newest.
void add_to_history(int panel, ViInt32 code, const char* message) {
    State& s = state();
    char line[kReplySize + 16];
    std::snprintf(line, sizeof line, "%d, %s", static_cast<int>(code), one_line(message).c_str());
    if (s.error_line_count < kHistoryLines) ++s.error_line_count;
    else DeleteTextBoxLine(panel, DIRECT_ERRORS, 0);
    InsertTextBoxLine(panel, DIRECT_ERRORS, -1, line);
    SetCtrlIndex(panel, DIRECT_ERRORS, 0);
}
}  // namespace

// The history lists every error the send brought to light, oldest first: the
// entry set_error took from the module's queue for its popup (a flagged
// error), then the one the history's own query finds.
SOFT_CALLBACK(directio_send) {
    if (event != EVENT_COMMIT) return 0;
    const ModuleLock lock;  // this callback's driver calls
    if (!lock.held()) return 0;
    State& s = state();
    ViChar reply[kReplySize] = {};
    char command[kCommandSize] = {};
    GetCtrlVal(panel, DIRECT_COMMAND, command);
    if (command[0] == '\0') {
        SetActiveCtrl(panel, DIRECT_COMMAND);
        return 0;
    }
    int lines = 0;
    GetNumTextBoxLines(panel, DIRECT_RESPONSE, &lines);
    if (lines > 0) ResetTextBox(panel, DIRECT_RESPONSE, "");
    const bool query = FindPattern(command, 0, -1, "?", 0, 0) >= 0;
    SetCtrlAttribute(panel, DIRECT_RESPONSE, ATTR_DIMMED, query ? 0 : 1);

    ErrorEntry flagged;
    set_error(kxcmp_direct_io(s.instr_hndl, command, reply), &flagged);
    if (flagged.code < 0) add_to_history(panel, flagged.code, flagged.message.c_str());

    ViInt32 code = 0;
    ViChar message[kReplySize] = {};
    if (failed(kxcmp_error_query(s.instr_hndl, &code, message), "Error querying the System Error Queue", "Error"))
        return 0;
    if (code < 0) add_to_history(panel, code, message);
    if (query) InsertTextBoxLine(panel, DIRECT_RESPONSE, 0, one_line(reply).c_str());
    SetActiveCtrl(panel, DIRECT_COMMAND);
    return 0;
}

SOFT_CALLBACK(directio_done) {
    if (event != EVENT_COMMIT) return 0;
    close_sub_panel(state().direct_hndl, state().main_panel_hndl);
    return 0;
}

namespace {
const UiCallback kEntries[] = {
    {"direct_io_panel", direct_io_panel, nullptr},
    {"directio_send", directio_send, nullptr},
    {"directio_done", directio_done, nullptr},
};
}  // namespace
CallbackTable direct_callbacks() { return {kEntries, static_cast<int>(std::size(kEntries))}; }

}  // namespace soft
