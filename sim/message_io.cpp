// Word-serial message transfer: viWrite, viRead (with the termination
// character), viClear, viReadSTB, viAssertTrigger, and the forced replies
// that replace a module's answer.
#include "chassis.h"

#include <algorithm>
#include <cstring>

#include "chassis_util.h"

namespace kxsim {

namespace {

bool is_query(std::string_view message) { return message.find('?') != std::string_view::npos; }

// Copies up to `capacity` bytes of `from`, stopping after the first `term`
// byte when term >= 0; found: the copy ends with it.
size_t copy_until(const char* from, size_t available, ViPBuf to, size_t capacity, int term, bool& found) {
    size_t n = std::min(capacity, available);
    found = false;
    if (term >= 0) {
        if (const void* hit = std::memchr(from, term, n)) {
            n = static_cast<size_t>(static_cast<const char*>(hit) - from) + 1;
            found = true;
        }
    }
    std::memcpy(to, from, n);
    return n;
}

}  // namespace

ViStatus Chassis::write(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 written) {
    Object* o = nullptr;
    if (ViStatus st = io_session(vi, o); st != VI_SUCCESS) return st;
    if (!buf && count > 0) return VI_ERROR_USER_BUF;
    ViUInt32 accepted = count;
    if (faults_armed_.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> g(faults_mutex_);
        const uint64_t seq = current() ? current()->seq : 0;
        for (auto it = short_writes_.begin(); it != short_writes_.end();) {
            if (it->at == seq) {
                accepted = std::min(accepted, it->accepted);
                it = short_writes_.erase(it);
            } else {
                ++it;
            }
        }
        rearm_faults();
    }
    if (written) *written = accepted;
    if (accepted == 0) return VI_SUCCESS;
    send(*o->inst, std::string_view(reinterpret_cast<const char*>(buf), accepted), o->send_end && accepted == count);
    return VI_SUCCESS;
}

// Bytes reach the module (END on the last one when `end`), and the record.
void Chassis::send(Instrument& inst, std::string_view bytes, bool end) {
    inst.device->write(bytes, end, now());
    Call* call = current();
    if (call && !call->clock_read) read_clock(*call);
    traffic_.add(inst.index, bytes, call ? call->stamp : 0);
    if (!inst.message_overflow) {
        if (inst.message.size() + bytes.size() > kMessageLimit)
            inst.message_overflow = true;
        else
            inst.message.append(bytes);
    }
    if (end) end_of_message(inst);
    wake(inst);
}

// A complete message: a forced reply for it replaces whatever the module
// answered. A new message also ends whatever was left of an earlier reply
// beyond a termination character.
void Chassis::end_of_message(Instrument& inst) {
    std::unique_lock<std::mutex> faults;
    ForcedReply* match = nullptr;
    if (!inst.message_overflow && forced_armed_.load(std::memory_order_acquire)) {
        faults = std::unique_lock<std::mutex>(faults_mutex_);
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
    if (!inst.held.empty()) {
        inst.held.clear();
        inst.held_pos = 0;
        inst.held_end = false;
    }
    if (!match) return;

    char sink[256];
    bool end = false;
    while (inst.device->reply_pending() > 0) inst.device->read(sink, sizeof sink, end);
    // Handed over, not copied: a reply of a megabyte would otherwise be
    // copied once here for every query it answers. A forced reply replaced
    // or dropped later leaves this one intact until it is read.
    inst.forced = match->reply;
    inst.forced_pos = 0;
    inst.forced_active = !inst.forced->empty();
    if (match->remaining > 0 && --match->remaining == 0) {
        forced_replies_.erase(forced_replies_.begin() + (match - forced_replies_.data()));
        rearm_faults();
    }
}

bool Chassis::reply_waiting(const Instrument& inst) const {
    return inst.forced_active || inst.held_pos < inst.held.size() || inst.device->reply_pending() > 0;
}

// The next reply bytes for a session: a forced reply, then bytes held back
// after a termination character, then the module's own. term: the copy
// stopped after the session's termination character.
size_t Chassis::take_reply(const Object& o, ViPBuf buf, size_t capacity, bool& end, bool& term, bool& tried_empty) {
    Instrument& inst = *o.inst;
    const int termchar = o.termchar_en ? o.termchar : -1;
    end = false;
    term = false;
    if (inst.forced_active) {
        const std::string& forced = *inst.forced;
        size_t n = copy_until(forced.data() + inst.forced_pos, forced.size() - inst.forced_pos, buf, capacity,
                              termchar, term);
        inst.forced_pos += n;
        if (inst.forced_pos == forced.size()) {
            inst.forced_active = false;
            end = true;
        }
        return n;
    }
    if (inst.held_pos < inst.held.size()) {
        size_t n = copy_until(inst.held.data() + inst.held_pos, inst.held.size() - inst.held_pos, buf, capacity,
                              termchar, term);
        inst.held_pos += n;
        if (inst.held_pos == inst.held.size()) {
            end = inst.held_end;
            inst.held.clear();
            inst.held_pos = 0;
            inst.held_end = false;
        }
        return n;
    }
    if (inst.device->reply_pending() == 0) {
        // The module sees a read with nothing to answer once per viRead
        // (a 488.2 device registers an unterminated query).
        if (tried_empty) return 0;
        tried_empty = true;
    }
    size_t n = inst.device->read(reinterpret_cast<char*>(buf), capacity, end);
    if (termchar >= 0 && n > 0) {
        if (const void* hit = std::memchr(buf, termchar, n)) {
            size_t keep = static_cast<size_t>(static_cast<const ViByte*>(hit) - buf) + 1;
            if (keep < n) {
                // The rest of the reply waits for the next read, END and all.
                inst.held.assign(reinterpret_cast<const char*>(buf) + keep, n - keep);
                inst.held_pos = 0;
                inst.held_end = end;
                end = false;
                n = keep;
            }
            term = true;
        }
    }
    return n;
}

ViStatus Chassis::read(std::unique_lock<std::mutex>& lock, ViSession vi, ViPBuf buf, ViUInt32 count,
                       ViPUInt32 received) {
    Object* o = nullptr;
    if (ViStatus st = io_session(vi, o); st != VI_SUCCESS) return st;
    if (!buf && count > 0) return VI_ERROR_USER_BUF;
    if (received) *received = 0;
    if (count == 0) return VI_SUCCESS_MAX_CNT;

    const ViUInt32 timeout = o->timeout_ms;
    const double deadline = timeout == VI_TMO_INFINITE ? kInfinity : now() + timeout / 1000.0;
    size_t got = 0;
    bool tried_empty = false;
    for (;;) {
        bool end = false, term = false;
        got += take_reply(*o, buf + got, count - got, end, term, tried_empty);
        if (received) *received = static_cast<ViUInt32>(got);
        if (term) return VI_SUCCESS_TERM_CHAR;
        if (end && !o->suppress_end) return VI_SUCCESS;
        if (got == count) return VI_SUCCESS_MAX_CNT;
        if (reply_waiting(*o->inst)) continue;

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
    if (ViStatus st = io_session(vi, o); st != VI_SUCCESS) return st;
    Instrument& inst = *o->inst;
    inst.device->device_clear();
    reset_transfer(inst);
    // A device clear also empties the session's formatted I/O buffers.
    o->buffers.read.clear();
    o->buffers.read_pos = 0;
    o->buffers.read_end = false;
    o->buffers.write.clear();
    wake(inst);
    return VI_SUCCESS;
}

// The word-serial Read STB query: the module's status byte, with MAV also
// set while the chassis itself holds reply bytes. A waiting reply stays.
ViStatus Chassis::read_stb(ViSession vi, ViPUInt16 status) {
    Object* o = nullptr;
    if (ViStatus st = io_session(vi, o); st != VI_SUCCESS) return st;
    if (!status) return VI_ERROR_INV_PARAMETER;
    uint16_t stb = o->inst->device->status_byte();
    if (o->inst->forced_active || o->inst->held_pos < o->inst->held.size()) stb |= 0x10;
    *status = stb;
    return VI_SUCCESS;
}

// A software trigger is the word-serial Trigger command. The hardware
// trigger protocols need VI_ATTR_TRIG_ID set to a trigger line, which these
// sessions do not offer.
ViStatus Chassis::assert_trigger(ViSession vi, ViUInt16 protocol) {
    Object* o = nullptr;
    if (ViStatus st = io_session(vi, o); st != VI_SUCCESS) return st;
    if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
    ++o->inst->triggers;
    return VI_SUCCESS;
}

}  // namespace kxsim
