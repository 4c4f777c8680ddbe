// libFuzzer target for resource names: the input is a name as a program
// passes it to viParseRsrcEx, viParseRsrc and viOpen, on a chassis with both
// interface types. A name that parses has an expanded form that parses to
// the same interface, number and class, and to itself.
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
    "kx720 la 24 slot 3\n"
    "device la 0 slot 0 manf 0xF0A model 0x001\n"
    "interface GPIB-VXI 1\n"
    "kx720 la 8 slot 2\n";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (kxsim_load_chassis(kChassis) != VI_SUCCESS || viOpenDefaultRM(&rm) != VI_SUCCESS) std::abort();
    kxsim_use_virtual_time(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string name(reinterpret_cast<const char*>(data), size);
    name.resize(std::strlen(name.c_str()));
    ViUInt16 type = 0, number = 0;
    ViChar rsrc_class[VI_FIND_BUFLEN], expanded[VI_FIND_BUFLEN], alias[VI_FIND_BUFLEN];
    const ViStatus st = viParseRsrcEx(rm, name.c_str(), &type, &number, rsrc_class, expanded, alias);
    ViUInt16 type2 = 0, number2 = 0;
    if (viParseRsrc(rm, name.c_str(), &type2, &number2) != st) std::abort();
    if (st == VI_SUCCESS) {
        if (type2 != type || number2 != number) std::abort();
        if (std::strlen(rsrc_class) >= VI_FIND_BUFLEN || std::strlen(expanded) >= VI_FIND_BUFLEN) std::abort();
        ViChar class_again[VI_FIND_BUFLEN], again[VI_FIND_BUFLEN], alias_again[VI_FIND_BUFLEN];
        if (viParseRsrcEx(rm, expanded, &type2, &number2, class_again, again, alias_again) != VI_SUCCESS ||
            type2 != type || number2 != number || std::strcmp(class_again, rsrc_class) != 0 ||
            std::strcmp(again, expanded) != 0)
            std::abort();
    }
    ViSession vi = VI_NULL;
    if (viOpen(rm, name.c_str(), VI_NO_LOCK, 0, &vi) == VI_SUCCESS) {
        if (st != VI_SUCCESS) std::abort();  // what opens, parses
        viClose(vi);
    }
    return 0;
}
