// The exchanges every driver function is made of, and the reply parsing they
// share. A command is written and then checked with "*ESR?"; a query is
// written, its reply read, and then checked. The two halves are separate
// because the front-panel build stores some results between them.
#pragma once

#include <cstddef>
#include <cstring>
#include <optional>

#include "kxcmp_internal.h"
#include "leading_integer.h"

namespace kxcmp {

// A reply as read: at most kReplyCapacity bytes, always zero-terminated.
struct Reply {
    ViChar text[kReplyCapacity + 1] = {};
};

// A command text built in place; long enough for the longest command the
// driver formats (a 16-channel mask list).
struct CommandText {
    ViChar text[256] = {};
};

// Formats into a CommandText; numbers with "%d" and strings with "%s" only
// (see append_fixed6 for reals, whose "%f" would follow the C locale).
void format_command(CommandText& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void append(CommandText& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The six-decimal text that "%f" gives in the C locale, whatever locale the
// host program has set (a panel program runs in the user's locale).
void append_fixed6(CommandText& out, double value);

// kxcmp_send_ws_cmd with the text's own length.
ViStatus send(ViSession session, const char* command);
// send, then the "*ESR?" check.
ViStatus command(ViSession session, const char* text);
// send, then read the reply (no check). The reply is read even when the
// query's log line failed; that failure is returned after it.
ViStatus ask(ViSession session, const char* query, Reply& reply);
// ask, then the "*ESR?" check.
ViStatus query(ViSession session, const char* text, Reply& reply);

// The "*ESR?" check after a query, and the storing of its result, in the
// order of the build: the front-panel build stores the result first, so it is
// written even when the check then reports an error; the library build stores
// only after a passing check.
template <typename Store>
ViStatus check_then_store(ViSession session, Store store) {
    if constexpr (kFrontPanelBuild) {
        store();
        return kxcmp_check_instr_error(session);
    } else {
        const ViStatus status = kxcmp_check_instr_error(session);
        if (status == VI_SUCCESS) store();
        return status;
    }
}

using kxscpi::leading_integer;
// The reply's leading decimal real (fixed or exponent form, no hex, no
// infinities), read in the C locale; nothing when the text does not begin
// with one.
std::optional<double> leading_number(const char* text);
// leading_number, or 0 when there is none.
inline double leading_real(const char* text) { return leading_number(text).value_or(0.0); }
// A reply's real rounded to single precision; magnitudes beyond float's
// range become infinities, as IEEE rounding gives them (a plain cast would
// be undefined).
ViReal32 to_single(double value);
// Cuts text at its first line feed; a line feed at the very start is skipped
// over, not cut at.
void cut_at_line_feed(char* text);
// The n-th (0-based) run of characters that are not commas: empty fields do
// not count. Returns its start and length, or nullptr when there is none.
const char* field(const char* text, int n, size_t& length);
// Copies length bytes and a terminator.
void copy_text(ViChar* out, const char* text, size_t length);

// When a query's result is stored relative to its "*ESR?" check.
enum class StoreOrder {
    after_check,  // both builds: only after a passing check
    of_build,     // check_then_store: the front-panel build stores first
};

// One query exchange: ask, then check, with store(reply) called in the given
// order. Nothing is stored when the query or its read fails.
template <typename Store>
ViStatus query_with(ViSession session, const char* text, StoreOrder order, Store store) {
    Reply reply;
    const ViStatus status = ask(session, text, reply);
    if (status != VI_SUCCESS) return status;
    if (order == StoreOrder::of_build) return check_then_store(session, [&] { store(reply); });
    const ViStatus checked = kxcmp_check_instr_error(session);
    if (checked == VI_SUCCESS) store(reply);
    return checked;
}

// The typed queries: *out receives the reply's leading integer (cast to T),
// its leading real, or if_keyword / otherwise as the reply, cut at its first
// line feed, is or is not exactly keyword.
template <typename T>
ViStatus query_int(ViSession session, const char* text, T* out, StoreOrder order = StoreOrder::after_check) {
    return query_with(session, text, order, [&](Reply& reply) { *out = static_cast<T>(leading_integer(reply.text)); });
}
inline ViStatus query_real(ViSession session, const char* text, ViReal64* out) {
    return query_with(session, text, StoreOrder::after_check,
                      [&](Reply& reply) { *out = leading_real(reply.text); });
}
inline ViStatus query_real(ViSession session, const char* text, ViReal32* out) {
    return query_with(session, text, StoreOrder::after_check,
                      [&](Reply& reply) { *out = to_single(leading_real(reply.text)); });
}
template <typename T>
ViStatus query_keyword(ViSession session, const char* text, const char* keyword, T* out, T if_keyword, T otherwise) {
    return query_with(session, text, StoreOrder::after_check, [&](Reply& reply) {
        cut_at_line_feed(reply.text);
        *out = std::strcmp(reply.text, keyword) == 0 ? if_keyword : otherwise;
    });
}

// Fixed texts the module speaks for 0/1 settings.
inline constexpr const char* kPolarityText[] = {"INV", "NORM"};
inline constexpr const char* kRangeText[] = {"10", "100"};

}  // namespace kxcmp
