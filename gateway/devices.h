// The INSTR resources the gateway serves and the names clients use for them:
// inst0, inst1, ... for the KX720 modules in the order the VISA search lists
// them, vxi<board>,<la> and gpib-vxi<board>,<la> for every VXI and GPIB-VXI
// resource. Only what the --resources search expression finds is served.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "visa_binding.h"

namespace gw {

// What a device says of itself in its *IDN? reply (IEEE 488.2: maker,
// model, serial number, firmware); empty fields when it gave none.
struct Identity {
    std::string manufacturer, model, serial, firmware;
};

struct Device {
    std::string resource;            // the VISA resource name
    std::vector<std::string> names;  // device names, lower case
    Identity identity;
    std::string names_text() const;
    // "KX720 0720024 (VXI0::24)": what discovery calls the device.
    std::string title() const;
};

// The four fields of an *IDN? reply; false when it has not four.
bool parse_identity(const std::string& reply, Identity* out);

class Devices {
public:
    void scan(ViSession rm, const std::string& expression);
    // The device a VXI-11 device name stands for (without regard to case),
    // or nullptr.
    Device* find(const std::string& name) const;
    const std::vector<std::unique_ptr<Device>>& all() const { return devices_; }

private:
    std::vector<std::unique_ptr<Device>> devices_;
};

// Lower-cased device name in its canonical form ("VXI0,024" is "vxi0,24"),
// or "" when it is not a name the gateway gives out.
std::string canonical_device_name(const std::string& name);

}  // namespace gw
