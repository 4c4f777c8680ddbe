// The web panel's files (gateway/web), built into the program so that the
// pages need nothing from outside it.
#pragma once

#include <cstddef>
#include <string_view>

namespace gw::web {

struct Asset {
    const char* name;  // file name in gateway/web
    const char* type;  // Content-Type
    const unsigned char* data;
    std::size_t size;
};

extern const Asset kAssets[];
extern const std::size_t kAssetCount;

// The asset of that name, or nullptr.
inline const Asset* find_asset(std::string_view name) {
    for (std::size_t i = 0; i < kAssetCount; ++i) {
        if (name == kAssets[i].name) return &kAssets[i];
    }
    return nullptr;
}

}  // namespace gw::web
