// Start-up, auto-connect, the configuration read-back and the routines that
// every panel shares.

#include "soft.h"

#include <algorithm>
#include <cerrno>  // program_invocation_short_name
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "kxcmp_bounded_scan.h"
#include "leading_integer.h"
#include "visa_binding.h"
#include "vxi_signals.h"

namespace soft {

State& state() {
    static State the_state;
    return the_state;
}

namespace {

// Usable only while a module is connected.
constexpr int kDimGroup[] = {
    MAIN_CHANNEL, MAIN_RANGE,        MAIN_POLARITY,      MAIN_THRESHOLD,   MAIN_CHANNEL_TABLE,   MAIN_DEBOUNCE,
    MAIN_IRQ_POLARITY, MAIN_LATCHED_POLARITY, MAIN_REG_INTERFACE, MAIN_REG_MASK, MAIN_IACK_RESPONSE, MAIN_CLEAR_LATCH,
    MAIN_ERROR,   MAIN_CONNECTED,    MAIN_SLOT,          MAIN_CLOSE,       MAIN_RESET,           MAIN_ABOUT,
    MAIN_UPDATE,  MAIN_STATUS,       MAIN_DIRECT_IO,     MAIN_SELECT_CHANNELS, MAIN_READ_DATA,
};

// The module's error text can be 1024 characters; the popup shows at most
// what this holds.
constexpr size_t kErrorTextSize = 200;
constexpr ViUInt32 kEventQueueLength = 1000;

const char* library_basename(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

std::span<const CallbackTable> callback_tables() {
    static const CallbackTable tables[] = {main_callbacks(),   init_callbacks(),   channel_callbacks(),
                                           module_callbacks(), about_callbacks(),  status_callbacks(),
                                           direct_callbacks(), select_callbacks(), read_callbacks(),
                                           history_callbacks()};
    return tables;
}

int register_callbacks() {
    for (const CallbackTable& table : callback_tables()) {
        const int status = RegisterCallbacks(table.entries, table.count);
        if (status < 0) return status;
    }
    return 0;
}

// ---- Shared routines -----------------------------------------------------------

int leading_integer(const char* reply) {
    return static_cast<int>(std::clamp<long long>(kxscpi::leading_integer(reply), INT_MIN, INT_MAX));
}

std::string one_line(const char* text) {
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

std::string channel_row(int i) {
    const ChannelSettings& channel = state().channels[i];
    // The threshold in the C locale whatever the user's locale, "%5.3f".
    char number[64];
    const auto [end, ec] = std::to_chars(number, number + sizeof number - 1, static_cast<double>(channel.threshold),
                                         std::chars_format::fixed, 3);
    *(ec == std::errc() ? end : number) = '\0';
    char row[128];
    std::snprintf(row, sizeof row, "\033p20l%d\033p90l%s\033p160l%s\033p240l%5s", i + 1,
                  channel.range == 0 ? "10" : "100", channel.polarity == 0 ? "INVERTED" : "NORMAL", number);
    return row;
}

void show_channel(int k) {
    const int main = state().main_panel_hndl;
    const ChannelSettings& channel = state().channels[k];
    SetCtrlVal(main, MAIN_RANGE, channel.range);
    SetCtrlVal(main, MAIN_POLARITY, channel.polarity);
    SetCtrlVal(main, MAIN_THRESHOLD, static_cast<double>(channel.threshold));
}

std::string resource_name(int index) {
    const State& s = state();
    char name[64];
    std::snprintf(name, sizeof name, s.gpib_vxi == 1 ? "GPIB-VXI%d::%d::INSTR" : "VXI%d::%d::INSTR",
                  static_cast<int>(static_cast<ViUInt16>(s.intf_array[index])), s.la_array[index]);
    return name;
}

void show_connection(const std::string& resource) {
    std::string title = "KX720 Soft Front Panel - ";
    title += resource.empty() ? "not connected" : resource;
    const char* library = visa::bound_library();
    title += " - VISA: ";
    title += library[0] ? library_basename(library) : "none loaded";
    ViChar maker[256] = {};
    if (!resource.empty() && visa::viGetAttribute(state().instr_hndl, VI_ATTR_RSRC_MANF_NAME, maker) >= VI_SUCCESS &&
        maker[0] != '\0') {
        maker[sizeof maker - 1] = '\0';
        title += std::string(" (") + maker + ")";
    }
    SetPanelAttribute(state().main_panel_hndl, ATTR_TITLE, title.c_str());
}

void enable_event_queue() {
    const ViSession session = state().instr_hndl;
    if (visa::viSetAttribute(session, VI_ATTR_MAX_QUEUE_LENGTH, kEventQueueLength) < VI_SUCCESS)
        MessagePopup("ERROR", "Error configuring the queue size");
    if (visa::viEnableEvent(session, VI_EVENT_VXI_SIGP, VI_QUEUE, VI_NULL) < VI_SUCCESS)
        MessagePopup("ERROR", "Error enabling the application for queues");
}

bool close_session() {
    if (visa::viDisableEvent(state().instr_hndl, VI_EVENT_VXI_SIGP, VI_QUEUE) < VI_SUCCESS) {
        MessagePopup("ERROR", "Error disabling the application for queues");
        return false;
    }
    return close_instrument() >= VI_SUCCESS;
}

ViStatus close_instrument() {
    const ViStatus status = kxcmp_close(state().instr_hndl);
    if (!failed(status, "Error closing the instrument", "Error")) state().instr_hndl = 0;
    return status;
}

int load_sub_panel(int parent, int panel_id) {
    const int handle = LoadPanel(parent, kResourceFile, panel_id);
    if (handle < 0) return handle;
    SetPanelAttribute(handle, ATTR_CLOSE_ITEM_VISIBLE, 0);
    SetPanelPos(handle, VAL_AUTO_CENTER, VAL_AUTO_CENTER);
    return handle;
}

void discard_sub_panel(int& handle) {
    if (handle > 0) DiscardPanel(handle);
    handle = 0;
}

void close_sub_panel(int& handle, int dimmed) {
    discard_sub_panel(handle);
    SetPanelAttribute(dimmed, ATTR_DIMMED, 0);
}

void enable_or_disable_ctrls(int dim) {
    const int main = state().main_panel_hndl;
    for (int control : kDimGroup) SetCtrlAttribute(main, control, ATTR_DIMMED, dim);
    ClearListCtrl(main, MAIN_CHANNEL_TABLE);
}

int StartWait(const char* message, ViInt16* wait_panel) {
    const int handle = LoadPanel(state().main_panel_hndl, kResourceFile, WAIT);
    *wait_panel = static_cast<ViInt16>(handle < 0 ? 0 : handle);
    if (handle < 0) return 0;
    SetCtrlVal(handle, WAIT_MESSAGE, message);
    SetPanelAttribute(handle, ATTR_CLOSE_ITEM_VISIBLE, 0);
    SetPanelPos(handle, VAL_AUTO_CENTER, VAL_AUTO_CENTER);
    DisplayPanel(handle);
    return 0;
}

int StopWait(ViInt16 wait_panel) {
    if (wait_panel > 0) DiscardPanel(wait_panel);
    return 0;
}

void set_error(ViStatus status) { set_error(status, nullptr); }

void set_error(ViStatus status, ErrorEntry* taken) {
    if (taken) *taken = ErrorEntry{};
    const int main = state().main_panel_hndl;
    if (status >= VI_SUCCESS) {
        SetCtrlVal(main, MAIN_ERROR, 0);
        return;
    }
    SetCtrlVal(main, MAIN_ERROR, 1);
    if (status != kxcmp_ERROR_INSTRUMENT_ERROR) return;
    ViInt32 error_code = 0;
    ViChar error_message[kReplySize] = {};
    if (kxcmp_error_query(state().instr_hndl, &error_code, error_message) < VI_SUCCESS) {
        MessagePopup("Error", "Error in querying System Error");
        return;
    }
    if (error_code == 0) return;
    error_message[kReplySize - 1] = '\0';
    if (taken) *taken = ErrorEntry{error_code, error_message};
    char text[kErrorTextSize];
    std::snprintf(text, sizeof text, "Instrument Error : %d, %s", static_cast<int>(error_code), error_message);
    MessagePopup("Error", text);
}

ModuleLock::ModuleLock() {
    State& s = state();
    if (s.instr_hndl == VI_NULL) {
        held_ = true;  // nothing to share: the calls fail as they always have
        return;
    }
    // Said once for each time the module is taken away, not at every pass.
    static bool refusal_shown = false;
    const ViStatus status = lock_.take(s.instr_hndl, visa::kDefaultLockTimeoutMs);
    held_ = status >= VI_SUCCESS || !visa::lock_refused(status);
    if (held_) {
        if (refusal_shown) SetCtrlVal(s.main_panel_hndl, MAIN_ERROR, 0);
        refusal_shown = false;
        return;
    }
    SetCtrlVal(s.main_panel_hndl, MAIN_ERROR, 1);
    if (!refusal_shown) {
        char resource[256] = {};
        visa::viGetAttribute(s.instr_hndl, VI_ATTR_RSRC_NAME, resource);
        resource[sizeof resource - 1] = '\0';
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name,
                     visa::refusal_text(resource, visa::lock_holders(s.instr_hndl), visa::kDefaultLockTimeoutMs)
                         .c_str());
    }
    refusal_shown = true;
}

bool failed(ViStatus status, const char* text, const char* title) {
    set_error(status);
    if (status >= VI_SUCCESS) return false;
    MessagePopup(title, text);
    return true;
}

// ---- Read-back ------------------------------------------------------------------

void update_globals_to_reflect_instr() {
    State& s = state();
    for (int i = 0; i < kChannels; ++i) {
        ChannelSettings& channel = s.channels[i];
        ViUInt16 channel_mask = 0;
        ViInt16 polarity = 0;
        ViInt16 range = 0;
        const ViStatus status = kxcmp_query_channel_params(s.instr_hndl, static_cast<ViInt16>(i + 1), &channel_mask,
                                                           &channel.threshold, &polarity, &range);
        if (failed(status, "Error querying channel parameters")) return;
        channel.polarity = polarity != 0 ? 1 : 0;
        channel.range = range != 0 ? 1 : 0;
        SetCtrlVal(s.main_panel_hndl, MAIN_CHANNEL, 1);
        show_channel(0);
    }
}

void enter_global_vals_in_rt(int keep_selection) {
    const int main = state().main_panel_hndl;
    int row = -1;
    if (keep_selection == 1) GetCtrlIndex(main, MAIN_CHANNEL_TABLE, &row);
    ClearListCtrl(main, MAIN_CHANNEL_TABLE);
    for (int i = 0; i < kChannels; ++i) InsertListItem(main, MAIN_CHANNEL_TABLE, -1, channel_row(i).c_str(), i);
    if (keep_selection == 1 && row >= 0) SetCtrlIndex(main, MAIN_CHANNEL_TABLE, row);
}

void read_back_configuration(bool highlight_first) {
    const ViSession session = state().instr_hndl;
    const int main = state().main_panel_hndl;
    update_globals_to_reflect_instr();
    enter_global_vals_in_rt(0);
    if (highlight_first) SetCtrlIndex(main, MAIN_CHANNEL_TABLE, 0);

    ViReal64 seconds = 0.0;
    if (!failed(kxcmp_query_debounce(session, &seconds), "Error querying the debounce time"))
        SetCtrlVal(main, MAIN_DEBOUNCE, seconds);

    ViUInt16 irq_polarity = 0;
    ViUInt16 latched_irq_polarity = 0;
    if (!failed(kxcmp_query_interrupt_polarity(session, &irq_polarity, &latched_irq_polarity),
                "Error querying the interrupt polarity")) {
        SetCtrlVal(main, MAIN_IRQ_POLARITY, irq_polarity);
        SetCtrlVal(main, MAIN_LATCHED_POLARITY, latched_irq_polarity);
    }

    ViUInt16 reg_interface = 0;
    ViUInt16 reg_mask = 0;
    ViUInt16 iack_response = 0;
    ViUInt16 clear_latch = 0;
    if (failed(kxcmp_query_reg_interface(session, &reg_interface, &reg_mask, &iack_response, &clear_latch),
               "Error querying the register interface and associated parameters"))
        return;
    SetCtrlVal(main, MAIN_REG_INTERFACE, reg_interface);
    if (reg_interface == 1) {
        SetCtrlAttribute(main, MAIN_REG_MASK, ATTR_DIMMED, 0);
        SetCtrlAttribute(main, MAIN_CLEAR_LATCH, ATTR_DIMMED, 0);
        if (reg_mask == 1) {
            SetCtrlAttribute(main, MAIN_IACK_RESPONSE, ATTR_DIMMED, 0);
            SetCtrlVal(main, MAIN_IACK_RESPONSE, iack_response);
        }
    }
    SetCtrlVal(main, MAIN_REG_MASK, reg_mask);
    SetCtrlVal(main, MAIN_CLEAR_LATCH, clear_latch);
}

// ---- Start-up and exit -----------------------------------------------------------

namespace {

// "KXCMP_VISA_LIBRARY" when it names a library, else nullptr (unset or empty
// means the usual names are tried).
const char* named_visa_library() {
    const char* named = std::getenv("KXCMP_VISA_LIBRARY");
    return named != nullptr && named[0] != '\0' ? named : nullptr;
}

// Each library the binding tried and why it was refused, joined by `separator`.
std::string tried_libraries(const char* separator) {
    std::string out;
    for (const visa::LibraryAttempt& attempt : visa::library_attempts()) {
        if (!out.empty()) out += separator;
        out += attempt.name + ": " + (attempt.failure.empty() ? "loaded" : attempt.failure);
    }
    return out.empty() ? "none" : out;
}

}  // namespace

std::string no_visa_library_text() {
    std::string text = "No VISA library could be loaded, so no instrument can be reached.\n\nTried:\n    ";
    text += tried_libraries("\n    ");
    if (const char* named = named_visa_library()) {
        text += "\n\nKXCMP_VISA_LIBRARY names \"";
        text += named;
        text += "\". Set it to the path or the name of a VISA library, or unset it to try the usual ones.";
    } else {
        text += "\n\nKXCMP_VISA_LIBRARY is not set. Set it to the path or the name of the VISA library to use.";
    }
    return text;
}

namespace {

// kxcmp_init clears the module's interface, which a module another
// program has locked refuses at once (VI_ERROR_RSRC_LOCKED): then that lock
// is waited for, within the lock timeout, and the open tried again.
ViStatus init_when_free(const std::string& name, ViBoolean id_query, ViBoolean reset, ViSession* session) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(visa::kDefaultLockTimeoutMs);
    for (;;) {
        const ViStatus status = kxcmp_init(name.c_str(), id_query, reset, session);
        if (status != VI_ERROR_RSRC_LOCKED) return status;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        std::string holders;
        if (visa::wait_for_resource(name.c_str(), static_cast<ViUInt32>(std::max<long long>(left, 0)), holders) <
            VI_SUCCESS) {
            std::fprintf(stderr, "%s: %s\n", program_invocation_short_name,
                         visa::refusal_text(name, holders, visa::kDefaultLockTimeoutMs).c_str());
            return status;
        }
    }
}

}  // namespace

ViStatus open_module(const std::string& name, ViBoolean id_query, ViBoolean reset, ViSession* session) {
    // Without a reset (or with a value the driver refuses) kxcmp_init as it is.
    if (reset != VI_TRUE) return init_when_free(name, id_query, reset, session);
    const ViStatus opened = init_when_free(name, id_query, VI_FALSE, session);
    if (opened < VI_SUCCESS) return opened;
    ViStatus status = VI_SUCCESS;
    {
        visa::ExclusiveLock lock;
        status = lock.take(*session, visa::kDefaultLockTimeoutMs);
        if (status >= VI_SUCCESS) status = kxcmp_reset(*session);
    }
    if (status == kxcmp_ERROR_INSTRUMENT_ERROR) {
        // The module was reset; the error bits are an earlier client's.
        set_error(status);
        return VI_SUCCESS;
    }
    if (status < VI_SUCCESS) {
        kxcmp_close(*session);
        *session = 0;
    }
    return status;
}

ViStatus auto_connect_to_first(ViSession* session) {
    State& s = state();
    const ViStatus status = kxcmp_scan_chassis_bounded(s.la_array, s.slot_array, s.intf_array, kScanCapacity,
                                                       &s.num_found, &s.gpib_vxi);
    if (status < VI_SUCCESS) {
        MessagePopup("ERROR", "Error scanning the chassis");
        return status;
    }
    if (s.num_found == 0) {
        MessagePopup("ERROR", "No KX720 modules found");
        return -1;
    }
    const ViStatus init = open_module(resource_name(0), VI_TRUE, VI_TRUE, session);
    return init < VI_SUCCESS ? init : VI_SUCCESS;
}

bool start_up() {
    State& s = state();
    register_callbacks();
    s.main_panel_hndl = LoadPanel(0, kResourceFile, MAIN);
    const int main = s.main_panel_hndl;
    SetPanelAttribute(main, ATTR_CLOSE_CTRL, MAIN_QUIT);
    SetPanelPos(main, VAL_AUTO_CENTER, VAL_AUTO_CENTER);
    SetPanelAttribute(main, ATTR_DIMMED, 1);
    enable_or_disable_ctrls(1);
    if (DisplayPanel(main) < 0) {
        MessagePopup("ERROR", "Error displaying Main Panel");
        return false;
    }
    show_connection("");

    // Without a VISA library the scan fails at once: the user is told why
    // first, and no wait message stands behind the popups that follow.
    const bool have_visa = visa::bound_library()[0] != '\0';
    if (!have_visa) {
        // stderr first: the popup waits for the user, a log reader should not.
        const char* named = named_visa_library();
        std::fprintf(stderr, "Soft: no VISA library could be loaded (KXCMP_VISA_LIBRARY=%s; tried %s)\n",
                     named ? named : "(unset)", tried_libraries(", ").c_str());
        MessagePopup("ERROR", no_visa_library_text().c_str());
    }
    ViInt16 wait = 0;
    if (have_visa) StartWait("Autoconnecting to the first KX720. Please Wait...", &wait);
    const ViStatus status = auto_connect_to_first(&s.instr_hndl);
    set_error(status);
    StopWait(wait);

    if (status < VI_SUCCESS) {
        s.connected = 0;
        SetCtrlVal(main, MAIN_CONNECTED, 0);
        MessagePopup("ERROR", "Autoconnect to first failed");
        enable_or_disable_ctrls(1);
    } else {
        s.connected = 1;
        SetCtrlVal(main, MAIN_CONNECTED, 1);
        ViInt16 slot = 1;
        if (visa::viGetAttribute(s.instr_hndl, VI_ATTR_SLOT, &slot) < VI_SUCCESS)
            MessagePopup("Error", "Error reading instrument");
        SetCtrlVal(main, MAIN_SLOT, slot);
        enable_or_disable_ctrls(0);
        SetCtrlAttribute(main, MAIN_REG_MASK, ATTR_DIMMED, 1);
        SetCtrlAttribute(main, MAIN_IACK_RESPONSE, ATTR_DIMMED, 1);
        SetCtrlAttribute(main, MAIN_CLEAR_LATCH, ATTR_DIMMED, 1);

        StartWait("Querying the module configuration info. Please Wait...", &wait);
        {
            const ModuleLock lock;
            if (lock.held()) read_back_configuration(false);
        }
        StopWait(wait);
        enable_event_queue();
        SetCtrlIndex(main, MAIN_CHANNEL_TABLE, 0);
        show_connection(resource_name(0));
    }
    SetPanelAttribute(main, ATTR_DIMMED, 0);
    return true;
}

int main(int, char**) {
    HandleTerminationSignals(quit_on_signal);
    if (!start_up()) return 1;
    return RunUserInterface();
}

SOFT_CALLBACK(exit_main_panel) {
    if (event != EVENT_COMMIT) return 0;
    State& s = state();
    // The status panel leaves the main panel usable: its continuous poll
    // must not go on with a session that is about to close.
    close_status_panel();
    if (s.instr_hndl == 0 || close_session() || s.quit_refused) {
        QuitUserInterface(0);
        return 0;
    }
    s.quit_refused = true;
    return 0;
}

void quit_on_signal(int) {
    State& s = state();
    if (s.instr_hndl == 0) return;
    visa::viDisableEvent(s.instr_hndl, VI_EVENT_VXI_SIGP, VI_QUEUE);
    if (s.wait_event != nullptr) s.wait_event->close();
    kxcmp_close(s.instr_hndl);
    s.instr_hndl = 0;
}

namespace {
const UiCallback kEntries[] = {{"exit_main_panel", exit_main_panel, nullptr}};
}
CallbackTable main_callbacks() { return {kEntries, static_cast<int>(std::size(kEntries))}; }

}  // namespace soft
