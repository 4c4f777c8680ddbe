// The chassis scan: every VXI instrument resource is opened for a moment, its
// place read from VISA attributes, and the KX720s among them kept. Nothing is
// sent to any module.
#include <cstddef>
#include <cstdint>

#include "checks.h"
#include "kxcmp_internal.h"
#include "refusals.h"
#include "visa_binding.h"

namespace {

constexpr const char* kSearchExpression = "?*VXI[0-9]*::?*INSTR";
// More than VISA's 256-character find buffer, in case a library writes more.
constexpr size_t kNameBuffer = 400;

// Closes a VISA object when the scan leaves its scope, whichever way.
class Closer {
public:
    explicit Closer(ViObject object) : object_(object) {}
    ~Closer() {
        if (object_ != 0) visa::viClose(object_);
    }
    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;

private:
    ViObject object_;
};

ViStatus read_place(ViSession instrument, ViInt16& la, ViInt16& slot, ViInt16& intf) {
    ViStatus status = visa::viGetAttribute(instrument, VI_ATTR_VXI_LA, &la);
    if (status < VI_SUCCESS) return status;
    status = visa::viGetAttribute(instrument, VI_ATTR_SLOT, &slot);
    if (status < VI_SUCCESS) return status;
    ViUInt16 number = 0;
    status = visa::viGetAttribute(instrument, VI_ATTR_INTF_NUM, &number);
    intf = static_cast<ViInt16>(number);
    return status;
}

}  // namespace

ViStatus kxcmp_scan_chassis_bounded(ViInt16 logical_address_list[], ViInt16 slot_list[], ViInt16 interface_list[],
                                    ViInt16 capacity, ViPInt16 module_count, ViPInt16 gpib_vxi) {
    using namespace kxcmp;
    ViStatus status = first_failure(required(logical_address_list, refusal::scan_addresses_out),
                                    required(slot_list, refusal::scan_slots_out),
                                    required(interface_list, refusal::scan_interfaces_out),
                                    required(module_count, refusal::scan_count_out),
                                    required(gpib_vxi, refusal::scan_gpib_vxi_out));
    if (status != VI_SUCCESS) return status;
    *module_count = 0;
    ViSession resource_manager = 0;
    status = visa::viOpenDefaultRM(&resource_manager);
    if (status < VI_SUCCESS) return status;
    const Closer close_rm(resource_manager);

    ViFindList list = 0;
    ViUInt32 matches = 0;
    ViChar name[kNameBuffer] = {};
    status = visa::viFindRsrc(resource_manager, kSearchExpression, &list, &matches, name);
    // With no VXI instrument at all this is VI_ERROR_RSRC_NFOUND: an empty
    // system is an error, not a count of 0. The flag keeps its value then.
    if (status < VI_SUCCESS) return status;
    const Closer close_list(list);
    *gpib_vxi = name[0] == 'V' ? 0 : 1;

    while (*module_count < capacity) {
        ViSession instrument = 0;
        status = visa::viOpen(resource_manager, name, VI_NO_LOCK, 0, &instrument);
        if (status < VI_SUCCESS) return status;
        {
            const Closer close_instrument(instrument);
            ViInt16 la = 0, slot = 0, intf = 0;
            status = read_place(instrument, la, slot, intf);
            if (status < VI_SUCCESS) return status;
            // Another maker, another model or an unreadable identity: skipped.
            if (kxcmp_verify_id(instrument) == VI_SUCCESS) {
                logical_address_list[*module_count] = la;
                slot_list[*module_count] = slot;
                interface_list[*module_count] = intf;
                ++*module_count;
            }
        }
        status = visa::viFindNext(list, name);
        if (status == VI_ERROR_RSRC_NFOUND) return VI_SUCCESS;
        if (status < VI_SUCCESS) return status;
    }
    return VI_SUCCESS;
}

ViStatus kxcmp_scan_chassis(ViInt16 logical_address_list[], ViInt16 slot_list[], ViInt16 interface_list[],
                            ViPInt16 module_count, ViPInt16 gpib_vxi) {
    return kxcmp_scan_chassis_bounded(logical_address_list, slot_list, interface_list, INT16_MAX, module_count,
                                      gpib_vxi);
}
