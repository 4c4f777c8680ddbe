// Word-serial register values and interrupt codes that the simulated KX720
// and the chassis' other message-based devices share.
#pragma once

#include <cstdint>

namespace kxsim {

// The event code (bits 8..14 of a Status/ID word) of the Request True signal
// a message-based device sends when it starts requesting service.
inline constexpr uint16_t kRequestTrueCode = 0x7D;

// Word-serial Response register values.
inline constexpr uint16_t kResponseIdle = 0x5B80;       // ERR*, DIR, Write Ready; nothing to hand out
inline constexpr uint16_t kResponseReplyBits = 0x2400;  // DOR and Read Ready: a reply waits

}  // namespace kxsim
