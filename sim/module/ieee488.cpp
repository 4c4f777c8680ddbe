#include "ieee488.h"

#include <algorithm>
#include <charconv>

namespace kxsim {

// The buffers grow with the messages a program sends and keep what they
// grew to, so that a chassis of idle modules costs little and a busy one
// allocates nothing once warm.
Ieee488::Ieee488() {
    in.reserve(64);
    out.reserve(64);
}

void Ieee488::push_error(Error e) {
    esr |= esr_bit(e);
    if (error_count < kErrorQueueSize)
        errors[error_count++] = e;
    else
        errors[kErrorQueueSize - 1] = Error::queue_overflow;
}

Error Ieee488::pop_error() {
    if (error_count == 0) return Error::no_error;
    Error e = errors[0];
    std::copy(errors.begin() + 1, errors.begin() + static_cast<long>(error_count), errors.begin());
    --error_count;
    return e;
}

void Ieee488::take(const char* bytes, size_t n) {
    if (in.empty() && !overrun) {
        while (n > 0 && static_cast<unsigned char>(*bytes) <= ' ') {
            ++bytes;
            --n;
        }
        if (n == 0) return;
        // A new message while a reply is still unread: the reply is lost.
        if (out_pos < out.size()) {
            push_error(Error::query_interrupted);
            out.clear();
            out_pos = 0;
        }
    }
    size_t room = kInputLimit - in.size();
    if (n > room) overrun = true;
    in.append(bytes, std::min(n, room));
}

void Ieee488::clear_buffers() {
    in.clear();
    overrun = false;
    out.clear();
    out_pos = 0;
}

void Ieee488::begin_message() {
    if (out_pos < out.size()) push_error(Error::query_interrupted);
    out.clear();
    out_pos = 0;
    reply_units = 0;
    deadlocked = false;
    path_count = 0;
}

void Ieee488::end_unit() {
    if (out.size() > kOutputLimit && !deadlocked) {
        deadlocked = true;
        push_error(Error::query_deadlocked);
    }
    if (deadlocked) out.clear();
}

void Ieee488::end_message() {
    if (!out.empty()) out += '\n';
}

std::string& Ieee488::reply() {
    if (reply_units++ > 0) out += ';';
    return out;
}

void Ieee488::reply_uint(unsigned long v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    reply().append(buf, r.ptr);
}

uint8_t Ieee488::status_summary() const {
    uint8_t v = 0;
    if (error_count) v |= kStbErrorQueue;
    if (!out.empty()) v |= kStbMav;
    if (esr & ese) v |= kStbEsb;
    return v;
}

}  // namespace kxsim
