// libFuzzer target for recordings played back: the input is the text of a
// CSV or VCD record. The parser either refuses it with a reason or gives
// steps in time order within the bounds of a playback.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "replay_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kxsim::ReplaySteps steps;
    std::string error;
    if (!kxsim::parse_replay(std::string_view(reinterpret_cast<const char*>(data), size), steps, error)) {
        if (error.empty() || !steps.empty()) std::abort();  // a refusal says why and keeps nothing
        return 0;
    }
    if (steps.empty() || steps.size() > kxsim::kMaxReplaySteps) std::abort();
    for (std::size_t i = 1; i < steps.size(); ++i)
        if (!(steps[i].at > steps[i - 1].at)) std::abort();  // strictly later, one by one
    return 0;
}
