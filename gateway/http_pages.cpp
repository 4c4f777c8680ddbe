#include "http_pages.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace gw {
namespace {

// What this program calls itself in the identification document; the
// modules behind it name themselves through *IDN?.
constexpr const char* kGatewayMaker = "KX720 software";
constexpr const char* kGatewayModel = "kxgateway";
#ifndef KX_GATEWAY_VERSION
#define KX_GATEWAY_VERSION "0"
#endif
constexpr int kHislipDefaultPort = 4880;

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

std::string mac_of(const std::string& interface_name) {
    std::ifstream in("/sys/class/net/" + interface_name + "/address");
    std::string mac;
    std::getline(in, mac);
    return trim(mac);
}

}  // namespace

std::string escape_xml(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Control characters are not allowed in XML 1.0.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                out += '?';
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::string escape_json(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            out += esc;
        } else {
            out += c;
        }
    }
    return out;
}

HostInfo host_info(const std::string& listen) {
    HostInfo info;
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0) info.hostname = name;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
            if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
            char address[INET_ADDRSTRLEN] = {};
            char mask[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, address, sizeof address);
            if (a->ifa_netmask != nullptr)
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr, mask, sizeof mask);
            const bool loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
            // A gateway on one address is reached there only; one on every
            // address at each but loopback.
            const bool served = listen == "0.0.0.0" ? !loopback : listen == address;
            if (served) info.addresses.push_back({a->ifa_name, address, mask, mac_of(a->ifa_name)});
        }
        freeifaddrs(list);
    }
    if (listen != "0.0.0.0") {
        info.client_host = listen;
        if (info.addresses.empty()) info.addresses.push_back({"", listen, "", ""});
    } else {
        info.client_host = info.addresses.empty() ? info.hostname : info.addresses.front().address;
    }
    return info;
}


std::vector<std::pair<std::string, std::string>> resource_strings(const WebSetup& setup, const HostInfo& host,
                                                                   const std::string& name, std::size_t index) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string& h = host.client_host;
    out.emplace_back("VXI-11", "TCPIP::" + h + "::" + name + "::INSTR");
    if (setup.hislip_port >= 0) {
        std::string port = setup.hislip_port == kHislipDefaultPort ? "" : "," + std::to_string(setup.hislip_port);
        out.emplace_back("HiSLIP", "TCPIP::" + h + "::hislip" + std::to_string(index) + port + "::INSTR");
    }
    if (setup.raw_port >= 0 && name == "inst0")
        out.emplace_back("Socket", "TCPIP::" + h + "::" + std::to_string(setup.raw_port) + "::SOCKET");
    return out;
}

std::string welcome_page(const WebSetup& setup, const HostInfo& host,
                         const std::vector<const ModuleMonitor*>& modules, const std::string& base_url) {
    std::string p =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>kxgateway on " + escape_xml(host.hostname) + "</title>"
        "<link rel=\"icon\" href=\"/static/icon.svg\"><link rel=\"stylesheet\" href=\"/static/panel.css\"></head><body class=\"welcome\">\n"
        "<header><h1>kxgateway on " + escape_xml(host.hostname) + "</h1>"
        "<p>VXI-11 and HiSLIP gateway to the modules of a VXI chassis</p></header>\n<main>\n"
        "<section><h2>Gateway</h2><table class=\"facts\">"
        "<tr><th>Manufacturer</th><td>" + std::string(kGatewayMaker) + "</td></tr>"
        "<tr><th>Model</th><td>" + std::string(kGatewayModel) + "</td></tr>"
        "<tr><th>Firmware revision</th><td>" KX_GATEWAY_VERSION "</td></tr>"
        "<tr><th>Host name</th><td>" + escape_xml(host.hostname) + "</td></tr>";
    for (const auto& a : host.addresses) {
        p += "<tr><th>Address</th><td>" + escape_xml(a.address) +
             (a.netmask.empty() ? "" : " / " + escape_xml(a.netmask)) +
             (a.interface_name.empty() ? "" : " (" + escape_xml(a.interface_name) + ")") +
             (a.mac.empty() ? "" : ", MAC " + escape_xml(a.mac)) + "</td></tr>";
    }
    p += std::string("<tr><th>Writes</th><td>") +
         (setup.password.empty() ? "off: the panels are read-only (no --http-password-file)"
                                 : "with the password set by --http-password-file") +
         "</td></tr>"
         "<tr><th>LXI identification</th><td><a href=\"/lxi/identification\">/lxi/identification</a></td></tr>"
         "</table></section>\n";
    p += "<section><h2>Modules</h2>";
    if (modules.empty()) p += "<p>No KX720 is served.</p>";
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const ModuleMonitor* m = modules[i];
        const ModuleView v = m->view();
        const Identity id = split_identity(v.idn);
        const std::string n = escape_xml(m->name());
        p += "<article class=\"module\" id=\"module-" + n + "\"><h3><a href=\"/modules/" + n + "\">" + n +
             "</a> <span class=\"dim\">" + escape_xml(m->device()->resource) + "</span></h3>"
             "<table class=\"facts\">"
             "<tr><th>Manufacturer</th><td class=\"idn-manufacturer\">" + escape_xml(id.manufacturer) + "</td></tr>"
             "<tr><th>Model</th><td class=\"idn-model\">" + escape_xml(id.model) + "</td></tr>"
             "<tr><th>Serial number</th><td class=\"idn-serial\">" + escape_xml(id.serial) + "</td></tr>"
             "<tr><th>Firmware revision</th><td class=\"idn-firmware\">" + escape_xml(id.firmware) + "</td></tr>";
        if (!v.connected) p += "<tr><th>State</th><td class=\"bad\">" + escape_xml(v.problem) + "</td></tr>";
        for (const auto& [protocol, resource] : resource_strings(setup, host, m->name(), i)) {
            p += "<tr><th>" + escape_xml(protocol) + "</th><td><code>" + escape_xml(resource) + "</code></td></tr>";
        }
        p += "</table><form method=\"post\" action=\"/modules/" + n + "/identify\"><a class=\"button\" href=\"/modules/" +
             n + "\">Open the live panel</a> <input type=\"hidden\" name=\"on\" value=\"" + (v.identify ? "0" : "1") +
             "\"><button type=\"submit\">" + (v.identify ? "Stop identifying" : "Identify") +
             "</button>" + (v.identify ? " <span class=\"identifying\">identifying: its live panels flash</span>" : "") +
             "</form></article>";
    }
    p += "</section>\n</main><footer>" + escape_xml(base_url) + "</footer></body></html>\n";
    return p;
}

std::string identification_document(const WebSetup& setup, const HostInfo& host,
                                    const std::vector<const ModuleMonitor*>& modules, const std::string& base_url) {
    std::string x =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<LXIDevice xmlns=\"http://lxistandard.org/schemas/InstrumentIdentification/2.0\">\n"
        "  <Manufacturer>" + std::string(kGatewayMaker) + "</Manufacturer>\n"
        "  <Model>" + std::string(kGatewayModel) + "</Model>\n"
        "  <SerialNumber>" + escape_xml(host.hostname) + "</SerialNumber>\n"
        "  <FirmwareRevision>" KX_GATEWAY_VERSION "</FirmwareRevision>\n"
        "  <ManufacturerDescription>VXI-11 and HiSLIP gateway to the modules of a VXI chassis</ManufacturerDescription>\n";
    if (!modules.empty()) {
        x += "  <ConnectedDevices>\n";
        for (const ModuleMonitor* m : modules) {
            x += "    <DeviceURI>" + escape_xml(base_url + "/modules/" + m->name()) + "</DeviceURI>\n";
        }
        x += "  </ConnectedDevices>\n";
    }
    x += "  <IdentificationURL>" + escape_xml(base_url + "/lxi/identification") + "</IdentificationURL>\n";
    for (const auto& a : host.addresses) {
        x += "  <Interface InterfaceType=\"LXI\" IPType=\"IPv4\"" +
             (a.interface_name.empty() ? std::string() : " InterfaceName=\"" + escape_xml(a.interface_name) + "\"") +
             ">\n";
        for (std::size_t i = 0; i < modules.size(); ++i) {
            x += "    <InstrumentAddressString>" +
                 escape_xml(resource_strings(setup, host, modules[i]->name(), i).front().second) +
                 "</InstrumentAddressString>\n";
        }
        x += "    <Hostname>" + escape_xml(host.hostname) + "</Hostname>\n"
             "    <IPAddress>" + escape_xml(a.address) + "</IPAddress>\n";
        if (!a.netmask.empty()) x += "    <SubnetMask>" + escape_xml(a.netmask) + "</SubnetMask>\n";
        if (!a.mac.empty()) x += "    <MACAddress>" + escape_xml(a.mac) + "</MACAddress>\n";
        x += "  </Interface>\n";
    }
    if (!modules.empty()) {
        x += "  <Subinstruments>\n";
        for (std::size_t i = 0; i < modules.size(); ++i) {
            const ModuleMonitor* m = modules[i];
            const Identity id = split_identity(m->view().idn);
            x += "    <Subinstrument Name=\"" + escape_xml(m->name()) + "\">\n"
                 "      <Identity>\n"
                 "        <Manufacturer2>" + escape_xml(id.manufacturer) + "</Manufacturer2>\n"
                 "        <Model2>" + escape_xml(id.model) + "</Model2>\n"
                 "        <SerialNumber2>" + escape_xml(id.serial) + "</SerialNumber2>\n"
                 "        <FirmwareRevision2>" + escape_xml(id.firmware) + "</FirmwareRevision2>\n"
                 "      </Identity>\n";
            if (setup.hislip_port >= 0) {
                x += "      <HiSLIP Port=\"" + std::to_string(setup.hislip_port) + "\"><Subaddress>hislip" +
                     std::to_string(i) + "</Subaddress></HiSLIP>\n";
            }
            if (setup.raw_port >= 0 && m->name() == "inst0") {
                x += "      <Socket Port=\"" + std::to_string(setup.raw_port) + "\" Protocol=\"SCPI\"/>\n";
            }
            x += "      <VXI11 Device=\"" + escape_xml(m->name()) + "\"/>\n"
                 "    </Subinstrument>\n";
        }
        x += "  </Subinstruments>\n";
    }
    x += "  <LXIVersion>1.6</LXIVersion>\n</LXIDevice>\n";
    return x;
}

std::string state_json(const ModuleView& v, const std::vector<kxrecord::Entry>& entries, std::uint64_t oldest) {
    char number[64];
    std::string j = "{\"type\":\"state\",\"connected\":";
    j += v.connected ? "true" : "false";
    j += ",\"overflowed\":";
    j += v.overflowed ? "true" : "false";
    j += ",\"identify\":";
    j += v.identify ? "true" : "false";
    j += ",\"problem\":\"" + escape_json(v.problem) + "\",\"idn\":\"" + escape_json(v.idn) + "\",\"channels\":[";
    for (int k = 0; k < 16; ++k) {
        const ChannelView& c = v.channels[k];
        std::snprintf(number, sizeof number, "%s{\"enabled\":%d,\"threshold\":%.6f,\"polarity\":%d,\"range\":%d}",
                      k ? "," : "", c.enabled, c.threshold, c.polarity, c.range);
        j += number;
    }
    j += "]";
    const struct {
        const char* name;
        long long value;
    } fields[] = {{"stb", v.stb},
                  {"sre", v.sre},
                  {"ese", v.ese},
                  {"oper_enable", v.oper_enable},
                  {"oper_condition", v.oper_condition},
                  {"latched", v.latched},
                  {"raw", v.raw},
                  {"conditioned", v.conditioned},
                  {"reg_interface", v.reg_interface},
                  {"reg_mask", v.reg_mask},
                  {"clear_latch", v.clear_latch},
                  {"interrupts", static_cast<long long>(v.interrupts)},
                  {"oldest", static_cast<long long>(oldest)}};
    for (const auto& f : fields) {
        std::snprintf(number, sizeof number, ",\"%s\":%lld", f.name, f.value);
        j += number;
    }
    // [number, seconds, status_id, raw, conditioned, latched]
    j += ",\"entries\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        std::snprintf(number, sizeof number, "%s[%llu,%.6f,%u,%u,%u,%u]", i ? "," : "",
                      static_cast<unsigned long long>(e.number), e.seconds, e.status_id, e.raw, e.conditioned,
                      e.latched);
        j += number;
    }
    j += "]}";
    return j;
}

}  // namespace gw
