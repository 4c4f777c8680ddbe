// Small helpers and limits shared by the chassis's source files.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace kxsim {

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Storage actually kept per event queue, whatever VI_ATTR_MAX_QUEUE_LENGTH says.
inline constexpr size_t kQueueStorageLimit = 1u << 20;
// The longest message kept for matching against forced replies.
inline constexpr size_t kMessageLimit = 4096;

inline std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Copies a zero-terminated string into a VISA buffer of `size` bytes.
inline void put_text(char* out, std::string_view text, size_t size) {
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

template <class T>
void put(void* out, T value) {
    std::memcpy(out, &value, sizeof value);
}

}  // namespace kxsim
