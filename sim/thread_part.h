// A part of a shared object that each thread keeps for itself (a shard of
// the call counters, a reader flag of the frame lock, a ring of the traffic
// record), so that threads never write to a common cache line. The part is
// made with the thread and handed to its owner on the thread's first use
// (Owner::adopt); when the thread ends the owner takes it back
// (Owner::release). Calls the thread still makes after that, from exit
// handlers, find gone() set and take the owner's locked path instead, as
// ThreadScratch (module/thread_scratch.h) gives late calls a fallback.
#pragma once

namespace kxsim {

template <class Owner, class Part>
class ThreadPart {
public:
    // The calling thread's part, adopted by `owner` the first time.
    static Part& of(Owner& owner) {
        Slot& s = slot_;
        if (s.owner != &owner) {
            owner.adopt(s.part);
            s.owner = &owner;
        }
        return s.part;
    }
    // The thread's part has gone back to its owner.
    static bool gone() { return gone_; }

private:
    struct Slot {
        Owner* owner = nullptr;
        Part part;
        ~Slot() {
            if (owner) owner->release(part);
            gone_ = true;
        }
    };
    static thread_local Slot slot_;
    static thread_local bool gone_;  // trivially destructible: readable to the end
};

template <class Owner, class Part>
thread_local typename ThreadPart<Owner, Part>::Slot ThreadPart<Owner, Part>::slot_;
template <class Owner, class Part>
thread_local bool ThreadPart<Owner, Part>::gone_ = false;

}  // namespace kxsim
