#pragma once

#include "visa_types.h"

namespace kxsim {

// The description of a VISA status, or nullptr when there is none.
const char* status_text(ViStatus status);

}  // namespace kxsim
