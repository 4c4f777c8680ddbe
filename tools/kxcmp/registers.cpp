#include "registers.h"

#include "command.h"
#include "session.h"

namespace kxtool {

bool read_registers(ViSession session, Registers& registers, const RegisterReads& through) {
    return check("kxcmp_read_data", through.read_data(session, kxcmp_READ_RAW_DATA, &registers.raw), session) &&
           check("kxcmp_read_data", through.read_data(session, kxcmp_READ_COND_DATA, &registers.conditioned),
                 session) &&
           check("kxcmp_query_latched_reg", through.query_latched_reg(session, &registers.latched), session);
}

std::string register_bits(ViUInt16 value, char set, char clear, const char* separator) {
    std::string bits;
    for (int k = 0; k < kChannels; ++k) {
        if (k > 0) bits += separator;
        bits += (value >> k) & 1 ? set : clear;
    }
    return bits;
}

}  // namespace kxtool
