#include "status_report.h"

#include <cstring>

#include "command.h"
#include "session.h"

namespace kxtool {

bool read_error_queue(ViSession session, std::vector<ErrorEntry>& entries, bool& emptied) {
    emptied = false;
    for (int i = 0; i < kMaxErrorEntries && !emptied; ++i) {
        ViInt32 code = 0;
        ViChar text[kTextSize] = {};
        if (!check("kxcmp_error_query", kxcmp_error_query(session, &code, text), session)) return false;
        text[kTextSize - 1] = '\0';
        text[std::strcspn(text, "\r\n")] = '\0';
        emptied = code == 0;
        if (!emptied) entries.push_back({code, text});
    }
    return true;
}

bool read_status_report(ViSession session, StatusReport& report) {
    return check("kxcmp_query_device_status_reg", kxcmp_query_device_status_reg(session, kxcmp_ESR_REG, &report.esr),
                 session) &&
           check("kxcmp_query_device_status_reg", kxcmp_query_device_status_reg(session, kxcmp_STB_REG, &report.stb),
                 session) &&
           read_error_queue(session, report.errors, report.emptied);
}

}  // namespace kxtool
