#include "scpi_params.h"

#include <cmath>

namespace kxsim::scpi {

Error wrong_type(const Param& p) {
    switch (p.kind) {
    case ParamKind::number: return Error::numeric_data_not_allowed;
    case ParamKind::chars: return Error::character_data_not_allowed;
    case ParamKind::string: return Error::string_data_not_allowed;
    case ParamKind::list: return Error::expression_data_not_allowed;
    }
    return Error::data_type_error;
}

Error get_real(const Param& p, std::initializer_list<SuffixFactor> units, double& value) {
    if (p.kind != ParamKind::number) return wrong_type(p);
    value = p.number;
    if (p.suffix.empty()) return Error::no_error;
    if (units.size() == 0) return Error::suffix_not_allowed;
    for (const SuffixFactor& u : units) {
        if (iequal(p.suffix, u.suffix)) {
            value *= u.factor;
            return Error::no_error;
        }
    }
    return Error::invalid_suffix;
}

Error get_int(const Param& p, long min, long max, long& value) {
    double v = 0;
    if (Error e = get_real(p, {}, v); e != Error::no_error) return e;
    if (!(v >= min - 0.5 && v < max + 0.5)) return Error::data_out_of_range;
    value = std::lround(v);
    return Error::no_error;
}

Error get_switch(const Param& p, bool& value) {
    if (p.kind == ParamKind::chars) {
        if (iequal(p.text, "ON") || iequal(p.text, "OFF")) {
            value = iequal(p.text, "ON");
            return Error::no_error;
        }
        return Error::illegal_parameter_value;
    }
    long v = 0;
    if (Error e = get_int(p, 0, 1, v); e != Error::no_error) return e;
    value = v == 1;
    return Error::no_error;
}

Error get_polarity(const Param& p, bool& inverted) {
    if (p.kind != ParamKind::chars) return wrong_type(p);
    if (mnemonic_matches("NORMal", p.text)) {
        inverted = false;
    } else if (mnemonic_matches("INVerted", p.text)) {
        inverted = true;
    } else {
        return Error::illegal_parameter_value;
    }
    return Error::no_error;
}

}  // namespace kxsim::scpi
