// Reading the parameters of a parsed program message unit as the values a
// command takes: reals with a unit suffix, integers, switches and
// polarities. Each gives the SCPI error for a parameter of the wrong kind or
// out of range.
#pragma once

#include <initializer_list>
#include <string_view>

#include "scpi_errors.h"
#include "scpi_parse.h"

namespace kxsim::scpi {

// The error for a parameter of this kind where another kind was expected.
Error wrong_type(const Param& p);

// A suffix a number may carry and the factor it stands for.
struct SuffixFactor {
    std::string_view suffix;
    double factor;
};

// A number; `units` lists the suffixes allowed (none: no suffix allowed).
Error get_real(const Param& p, std::initializer_list<SuffixFactor> units, double& value);
// A number without suffix rounded to an integer in min..max.
Error get_int(const Param& p, long min, long max, long& value);
// 0/1, or ON/OFF.
Error get_switch(const Param& p, bool& value);
// NORMal or INVerted; true for inverted.
Error get_polarity(const Param& p, bool& inverted);

}  // namespace kxsim::scpi
