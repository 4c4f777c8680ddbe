#pragma once

#include <string_view>

#include "visa_types.h"

namespace kxsim {

// The description of a VISA status, or nullptr when there is none.
const char* status_text(ViStatus status);

// The status a VISA name such as "VI_ERROR_TMO" stands for.
bool status_by_name(std::string_view name, ViStatus& status);

// viStatusDesc's answer: the text in desc (256 bytes), or "Unknown status
// code …" with VI_WARN_UNKNOWN_STATUS.
ViStatus describe_status(ViStatus status, ViChar desc[]);

}  // namespace kxsim
