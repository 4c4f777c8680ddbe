// libFuzzer target for viFindRsrc's search expressions: the input is an
// expression, searched on a chassis with both interface types. A search
// either refuses the expression, finds nothing, or gives a count of names
// that viFindNext then delivers, each one that viParseRsrc accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kxsim.h"
#include "visa_extra_api.h"

namespace {

ViSession rm = VI_NULL;

constexpr char kChassis[] =
    "interface VXI 0\n"
    "device la 0 slot 0 manf 0xF0A model 0x001\n"
    "kx720 la 24 slot 3\n"
    "kx720 la 40 slot 5\n"
    "interface GPIB-VXI 1\n"
    "device la 0 slot 0 manf 0xF0D model 0x002\n"
    "kx720 la 8 slot 2\n"
    "interface VXI 12\n"
    "kx720 la 255 slot -1\n";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (kxsim_load_chassis(kChassis) != VI_SUCCESS || viOpenDefaultRM(&rm) != VI_SUCCESS) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string expr(reinterpret_cast<const char*>(data), size);
    expr.resize(std::strlen(expr.c_str()));
    ViFindList list = VI_NULL;
    ViUInt32 count = 0;
    ViChar name[VI_FIND_BUFLEN];
    const ViStatus st = viFindRsrc(rm, expr.c_str(), &list, &count, name);
    if (st != VI_SUCCESS) {
        if (st != VI_ERROR_RSRC_NFOUND && st != VI_ERROR_INV_EXPR) std::abort();
        return 0;
    }
    if (count == 0 || count > 7) std::abort();  // the chassis has 7 instruments
    for (ViUInt32 i = 0; i < count; ++i) {
        if (i > 0 && viFindNext(list, name) != VI_SUCCESS) std::abort();
        if (std::strlen(name) >= VI_FIND_BUFLEN) std::abort();
        ViUInt16 type = 0, number = 0;
        if (viParseRsrc(rm, name, &type, &number) != VI_SUCCESS) std::abort();
    }
    if (viFindNext(list, name) != VI_ERROR_RSRC_NFOUND) std::abort();
    viClose(list);
    return 0;
}
