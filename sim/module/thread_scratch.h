// Scratch space of the calling thread that stays usable by calls made while
// the thread, or the process, ends: a program may still close sessions from
// its own exit handlers, after the thread's thread_local objects are gone.
// Those late calls get the caller's `fallback` instead.
#pragma once

namespace kxsim {

template <class T>
class ThreadScratch {
public:
    static T& get(T& fallback) { return gone_ ? fallback : holder_.value; }

private:
    struct Holder {
        T value;
        ~Holder() { gone_ = true; }
    };
    static thread_local Holder holder_;
    static thread_local bool gone_;  // trivially destructible: readable to the end
};

template <class T>
thread_local typename ThreadScratch<T>::Holder ThreadScratch<T>::holder_;
template <class T>
thread_local bool ThreadScratch<T>::gone_ = false;

}  // namespace kxsim
