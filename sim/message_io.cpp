// Word-serial message transfer: viWrite, viRead, viClear, and the forced
// replies that replace a module's answer.
#include "chassis.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "chassis_util.h"

namespace kxsim {

namespace {
bool is_query(std::string_view message) { return message.find('?') != std::string_view::npos; }
}  // namespace

// ---- Message transfer ---------------------------------------------------------

ViStatus Chassis::write(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 written) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    if (!buf && count > 0) return VI_ERROR_USER_BUF;
    ViUInt32 accepted = count;
    if (!short_writes_.empty()) {
        uint64_t seq = op_seq_[KXSIM_OP_viWrite];
        for (auto it = short_writes_.begin(); it != short_writes_.end();) {
            if (it->at == seq) {
                accepted = std::min(accepted, it->accepted);
                it = short_writes_.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (written) *written = accepted;
    if (accepted == 0) return VI_SUCCESS;

    Instrument& inst = *o->inst;
    bool end = o->send_end && accepted == count;
    std::string_view bytes(reinterpret_cast<const char*>(buf), accepted);
    inst.device->write(bytes, end, now());
    traffic_.add(inst.index, bytes);
    if (!inst.message_overflow) {
        if (inst.message.size() + bytes.size() > kMessageLimit)
            inst.message_overflow = true;
        else
            inst.message.append(bytes);
    }
    if (end) end_of_message(inst);
    changed_.notify_all();
    return VI_SUCCESS;
}

// A complete message: a forced reply for it replaces whatever the module answered.
void Chassis::end_of_message(Instrument& inst) {
    ForcedReply* match = nullptr;
    if (!inst.message_overflow && !forced_replies_.empty()) {
        std::string_view message(inst.message);
        for (ForcedReply& f : forced_replies_)
            if (f.inst == &inst && f.command == message) match = &f;
        if (!match && is_query(message) && upper(message) != "*ESR?")
            for (ForcedReply& f : forced_replies_)
                if (f.inst == &inst && f.command == "*") match = &f;
    }
    inst.message.clear();
    inst.message_overflow = false;
    inst.forced_active = false;  // a new message ends any earlier forced reply
    if (!match) return;

    char sink[256];
    bool end = false;
    while (inst.device->reply_pending() > 0) inst.device->read(sink, sizeof sink, end);
    inst.forced = match->reply;
    inst.forced_pos = 0;
    inst.forced_active = !inst.forced.empty();
    if (match->remaining > 0 && --match->remaining == 0)
        forced_replies_.erase(forced_replies_.begin() + (match - forced_replies_.data()));
}

size_t Chassis::take_reply(Instrument& inst, ViPBuf buf, size_t capacity, bool& end, bool& tried_empty) {
    end = false;
    if (inst.forced_active) {
        size_t n = std::min(capacity, inst.forced.size() - inst.forced_pos);
        std::memcpy(buf, inst.forced.data() + inst.forced_pos, n);
        inst.forced_pos += n;
        if (inst.forced_pos == inst.forced.size()) {
            inst.forced_active = false;
            end = true;
        }
        return n;
    }
    if (inst.device->reply_pending() == 0) {
        // The module sees a read with nothing to answer once per viRead
        // (a 488.2 device registers an unterminated query).
        if (tried_empty) return 0;
        tried_empty = true;
    }
    return inst.device->read(reinterpret_cast<char*>(buf), capacity, end);
}

ViStatus Chassis::read(std::unique_lock<std::mutex>& lock, ViSession vi, ViPBuf buf, ViUInt32 count,
                       ViPUInt32 received) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    if (!buf && count > 0) return VI_ERROR_USER_BUF;
    if (received) *received = 0;
    if (count == 0) return VI_SUCCESS_MAX_CNT;

    const ViUInt32 timeout = o->timeout_ms;
    const double deadline = timeout == VI_TMO_INFINITE ? kInfinity : now() + timeout / 1000.0;
    size_t got = 0;
    bool tried_empty = false;
    for (;;) {
        bool end = false;
        got += take_reply(*o->inst, buf + got, count - got, end, tried_empty);
        if (received) *received = static_cast<ViUInt32>(got);
        if (end) return VI_SUCCESS;
        if (got == count) return VI_SUCCESS_MAX_CNT;
        if (o->inst->forced_active || o->inst->device->reply_pending() > 0) continue;

        if (virtual_time_) {
            // Nothing can answer while this thread holds the chassis: move the
            // clock on by the timeout instead of waiting. An infinite wait
            // would never end, so it times out at once.
            if (timeout != VI_TMO_INFINITE) {
                virtual_now_ = std::max(virtual_now_, deadline);
                sync();
            }
            return VI_ERROR_TMO;
        }
        if (now() >= deadline) return VI_ERROR_TMO;
        sleep_until(lock, deadline);
        sync();
        if (session_of(vi, o) != VI_SUCCESS) return VI_ERROR_INV_OBJECT;  // closed meanwhile
    }
}


ViStatus Chassis::clear(ViSession vi) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    Instrument& inst = *o->inst;
    inst.device->device_clear();
    inst.message.clear();
    inst.message_overflow = false;
    inst.forced_active = false;
    changed_.notify_all();
    return VI_SUCCESS;
}

}  // namespace kxsim
