// kxgateway: the INSTR resources of the bound VISA library served to VXI-11
// clients (core, abort and interrupt channels) and HiSLIP clients, the first
// KX720 as a raw SCPI socket, all of it published by mDNS/DNS-SD.
//
// Threads: one per accepted connection (core, abort and raw channels alike),
// so a read blocked on one link holds up only the connection that asked for
// it; a client that wants two links served side by side uses two
// connections, as VXI-11 clients do (one per instrument). A link with service
// requests enabled has one more thread that waits for the VISA event and
// sends device_intr_srq on its connection's interrupt channel. A HiSLIP
// session is two connections (its synchronous and asynchronous channels) and
// a thread that looks for its device's service requests. Reads are done
// in slices of at most kReadSlice, so an abort, a hung-up client or shutdown
// ends them within one slice. Shared state (the link table, the HiSLIP
// sessions, the device locks, the connection list) sits behind one mutex that no thread holds across a
// VISA call or network I/O.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gw {

struct Cidr {
    std::uint32_t network = 0;  // host byte order
    std::uint32_t mask = 0;
};
// "a.b.c.d" or "a.b.c.d/n"; false when it is neither.
bool parse_cidr(const std::string& text, Cidr* out);
bool cidr_contains(const Cidr& cidr, std::uint32_t address);

constexpr int kHttpPortDefault = -2;

struct Options {
    std::string listen = "127.0.0.1";
    std::vector<Cidr> allow;  // empty: every address that reaches the listener
    std::string resources = "?*::INSTR";
    int max_links = 16;
    int idle_timeout_s = 3600;  // 0: links never expire
    std::uint32_t max_message = 1 << 20;
    int core_port = 0;    // 0: any free port (rpcbind tells clients which)
    int abort_port = 0;
    int socket_port = 5025;  // raw SCPI port; -1: off
    int hislip_port = 4880;  // -1: off
    bool mdns = true;        // published through the system's Avahi daemon
    int max_connections = 128;
    bool portmap = true;
    // Web pages and live panels: kHttpPortDefault is 80 when run as root and
    // 8080 otherwise; 0 any free port; -1 (--no-http) off.
    int http_port = kHttpPortDefault;
    std::string http_password_file;  // empty: the panels are read-only
};

// Runs the gateway until SIGINT or SIGTERM; returns the exit status.
int run_gateway(const Options& options);

}  // namespace gw
