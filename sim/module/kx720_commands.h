// The KX720 command set: one table of header patterns with the handlers for
// their command and query forms and the number of parameters each takes.
#pragma once

#include "module.h"
#include "scpi_errors.h"
#include "scpi_parse.h"

namespace kxsim {

// Finds the unit's command (a compound header without a leading colon after
// ';' continues from the current node), checks its parameter count and runs
// its handler.
Error dispatch(Module& m, const scpi::Unit& u);

}  // namespace kxsim
