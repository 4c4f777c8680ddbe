#include "resource_name.h"

#include <cctype>

#include "chassis_util.h"

namespace kxsim {

ViStatus parse_resource_name(std::string_view name, ResourceName& out) {
    std::string s = upper(name);
    std::string_view rest(s);
    const char* prefix = nullptr;
    if (rest.rfind("GPIB-VXI", 0) == 0) {
        out.type = InterfaceType::gpib_vxi;
        prefix = "GPIB-VXI";
        rest.remove_prefix(8);
    } else if (rest.rfind("VXI", 0) == 0) {
        out.type = InterfaceType::vxi;
        prefix = "VXI";
        rest.remove_prefix(3);
    } else {
        static constexpr const char* kOtherInterfaces[] = {"GPIB", "ASRL", "TCPIP", "USB", "PXI", "FIREWIRE"};
        for (const char* other : kOtherInterfaces)
            if (rest.rfind(other, 0) == 0 && rest.find("::") != std::string_view::npos) return VI_ERROR_RSRC_NFOUND;
        return VI_ERROR_INV_RSRC_NAME;
    }
    size_t digits = 0;
    unsigned long b = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) {
        b = b * 10 + static_cast<unsigned>(rest[digits] - '0');
        if (++digits > 5 || b > 0xFFFF) return VI_ERROR_INV_RSRC_NAME;
    }
    out.board = static_cast<uint16_t>(b);
    rest.remove_prefix(digits);
    if (rest.rfind("::", 0) != 0) return VI_ERROR_INV_RSRC_NAME;
    rest.remove_prefix(2);
    const std::string board_prefix = prefix + std::to_string(out.board) + "::";

    size_t cut = rest.find("::");
    std::string_view address = rest.substr(0, cut);
    std::string_view suffix = cut == std::string_view::npos ? std::string_view() : rest.substr(cut);
    if (address == "MEMACC" || address == "SERVANT" || address == "BACKPLANE") {
        if (!suffix.empty()) return VI_ERROR_INV_RSRC_NAME;
        out.resource_class = std::string(address);
        out.canonical = board_prefix + out.resource_class;
        return VI_SUCCESS;
    }
    if (address.empty() || address.size() > 3) return VI_ERROR_INV_RSRC_NAME;
    unsigned v = 0;
    for (char c : address) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return VI_ERROR_INV_RSRC_NAME;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 255) return VI_ERROR_INV_RSRC_NAME;
    out.la = static_cast<uint8_t>(v);
    if (suffix.empty() || suffix == "::INSTR")
        out.resource_class = "INSTR";
    else if (suffix == "::BACKPLANE")
        out.resource_class = "BACKPLANE";
    else
        return VI_ERROR_INV_RSRC_NAME;
    out.canonical = board_prefix + std::to_string(v) + "::" + out.resource_class;
    return VI_SUCCESS;
}

}  // namespace kxsim
