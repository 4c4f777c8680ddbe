// libFuzzer target for chassis descriptions: the input is a description as
// a user writes one (every key of the grammar, `setup`, `pseudo`, `replay`
// and `at` included). The parser either refuses it with a message or
// accepts it; an accepted one loads (unless a record it plays back cannot
// be read), and every instrument it lists can be found, opened,
// sent *IDN? and read, its setup messages having run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chassis_config.h"
#include "kxsim.h"
#include "visa_extra_api.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // kxsim_load_chassis takes a C string: the description ends at a NUL.
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(std::strlen(text.c_str()));
    std::string error;
    const auto config = kxsim::parse_chassis(text, error);
    if (!config) {
        if (error.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    bool replays = false;
    for (const auto& intf : config->interfaces)
        for (const auto& inst : intf.instruments) replays = replays || !inst.replay.empty();
    const ViStatus loaded = kxsim_load_chassis(text.c_str());
    // The parser accepted it; only a record to play back may still be refused.
    if (loaded != VI_SUCCESS) {
        if (!replays || (loaded != VI_ERROR_FILE_ACCESS && loaded != VI_ERROR_FILE_IO &&
                         loaded != VI_ERROR_INV_PARAMETER))
            std::abort();
        return 0;
    }
    kxsim_use_virtual_time(1);  // a read nobody answers times out at once

    size_t listed = 0;
    for (const auto& intf : config->interfaces) listed += intf.instruments.size();
    ViSession rm = VI_NULL;
    if (viOpenDefaultRM(&rm) != VI_SUCCESS) std::abort();
    ViFindList list = VI_NULL;
    ViUInt32 count = 0;
    ViChar name[VI_FIND_BUFLEN];
    const ViStatus found = viFindRsrc(rm, "?*INSTR", &list, &count, name);
    if (found == VI_SUCCESS) {
        if (count != listed) std::abort();
        // A few of them, so that a description of thousands stays quick.
        for (ViUInt32 i = 0; i < count && i < 8; ++i) {
            if (i > 0 && viFindNext(list, name) != VI_SUCCESS) std::abort();
            ViSession vi = VI_NULL;
            if (viOpen(rm, name, VI_NO_LOCK, 0, &vi) != VI_SUCCESS) std::abort();
            ViUInt32 n = 0;
            viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n);
            ViByte reply[512];
            viRead(vi, reply, sizeof reply, &n);
            viClose(vi);
        }
        viClose(list);
    } else if (found != VI_ERROR_RSRC_NFOUND || listed != 0) {
        std::abort();
    }
    viClose(rm);
    return 0;
}
