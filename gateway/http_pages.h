// The texts the web side serves that are made on request: the welcome page,
// the LXI identification document, and the panel's state as JSON.
#pragma once

#include <string>
#include <vector>

#include "http.h"
#include "http_module.h"

namespace gw {

// One network interface as the pages show it.
struct HostAddress {
    std::string interface_name;  // "eth0"
    std::string address;         // "192.0.2.7"
    std::string netmask;
    std::string mac;  // "" when the system does not say
};

struct HostInfo {
    std::string hostname;
    std::vector<HostAddress> addresses;  // those clients reach the gateway at
    std::string client_host;             // what goes into resource strings
};

// The host's name and the addresses on which the listen address serves.
HostInfo host_info(const std::string& listen);


// The VISA resource strings of one module, one per protocol that serves it.
std::vector<std::pair<std::string, std::string>> resource_strings(const WebSetup& setup, const HostInfo& host,
                                                                   const std::string& name, std::size_t index);

std::string welcome_page(const WebSetup& setup, const HostInfo& host,
                         const std::vector<const ModuleMonitor*>& modules, const std::string& base_url);
std::string identification_document(const WebSetup& setup, const HostInfo& host,
                                    const std::vector<const ModuleMonitor*>& modules, const std::string& base_url);

// {"type":"state",...}: the view, and the record's entries after `after`.
std::string state_json(const ModuleView& view, const std::vector<kxrecord::Entry>& entries, std::uint64_t oldest);

std::string escape_xml(const std::string& text);  // also right for HTML text and attributes
std::string escape_json(const std::string& text);

}  // namespace gw
