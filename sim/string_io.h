// Formatted I/O on memory: output collected in a string (viSPrintf), and a
// zero-terminated string read as one message (viSScanf).
#pragma once

#include <cstring>
#include <string>

#include "format_engine.h"

namespace kxsim {

class StringOutput final : public Output {
public:
    std::string text;
    ViStatus put(const char* bytes, size_t n) override {
        text.append(bytes, n);
        return VI_SUCCESS;
    }
    ViStatus end_line() override { return put("\n", 1); }
};

class StringInput final : public Input {
public:
    explicit StringInput(const char* text) : p_(text) {}
    int peek() override { return *p_ ? static_cast<unsigned char>(*p_) : -1; }
    void next() override { ++p_; }
    ViStatus status() const override { return VI_SUCCESS; }

private:
    const char* p_;
};

// viSPrintf's result in the caller's buffer, which has no size: it must hold
// the whole result and its terminating zero, as VISA requires.
inline ViStatus format_into(ViPBuf buf, ViConstString format, va_list* args) {
    if (!buf) return VI_ERROR_USER_BUF;
    StringOutput out;
    if (ViStatus st = format_output(format, args, out); st != VI_SUCCESS) return st;
    std::memcpy(buf, out.text.data(), out.text.size());
    buf[out.text.size()] = '\0';
    return VI_SUCCESS;
}

}  // namespace kxsim
