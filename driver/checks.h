// The argument checks of the kxcmp_ functions, written so that a function's
// checks read as its list of refusals in Kxcmp.h, one line per entry:
//
//     const ViStatus status = first_failure(kxcmp_invalid_session(session),
//                                           zero_or_one(irq_polarity, refusal::irq_polarity),
//                                           required(out, refusal::irq_polarity_out));
#pragma once

#include <type_traits>

#include "kxcmp_internal.h"
#include "refusals.h"

namespace kxcmp {

// The refusal's code of this build unless the condition holds.
constexpr ViStatus refused_unless(bool condition, Refusal refusal) {
    return condition ? VI_SUCCESS : refused(refusal);
}

// A pointer argument that must not be NULL.
constexpr ViStatus required(const void* pointer, Refusal refusal) {
    return refused_unless(pointer != nullptr, refusal);
}

// A text argument that must be neither NULL nor empty.
constexpr ViStatus not_empty(const char* text, Refusal refusal) {
    return refused_unless(text != nullptr && text[0] != '\0', refusal);
}

// A 0/1 switch. The value goes through the ViInt16 of
// kxcmp_invalid_integer_range, so only its low 16 bits count.
inline ViStatus zero_or_one(ViInt16 value, Refusal refusal) {
    return kxcmp_invalid_integer_range(value, 0, 1, refused(refusal));
}

// A switch below another: checked only while the one above it is on.
inline ViStatus switch_below(bool above_on, ViInt16 value, Refusal refusal) {
    return above_on ? zero_or_one(value, refusal) : VI_SUCCESS;
}

namespace detail {
template <typename Check>
ViStatus outcome(const Check& check) {
    if constexpr (std::is_invocable_r_v<ViStatus, const Check&>)
        return check();
    else
        return check;
}
}  // namespace detail

// The first failing check, in the order given; VI_SUCCESS when all pass.
// A check is either a status already worked out (a comparison of the
// argument itself) or a callable giving one, run only once every check
// before it has passed: a list's entries, which may be read only once the
// list and its count have passed.
template <typename... Checks>
ViStatus first_failure(const Checks&... checks) {
    ViStatus status = VI_SUCCESS;
    (void)((status = detail::outcome(checks), status == VI_SUCCESS) && ...);
    return status;
}

}  // namespace kxcmp
