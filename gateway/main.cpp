// kxgateway: command line.
#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gateway.h"

namespace {

const char kUsage[] =
    "usage: kxgateway [options]\n"
    "Serves the INSTR resources of the bound VISA library to VXI-11 and HiSLIP clients\n"
    "(TCPIP::host::inst0::INSTR, TCPIP::host::vxi0,24::INSTR, TCPIP::host::hislip0::INSTR,\n"
    "TCPIP::host::hislip_vxi0_24::INSTR, ...).\n"
    "  --listen ADDR         IPv4 address to listen on (default 127.0.0.1)\n"
    "  --allow CIDR          accept clients from this network only (repeatable)\n"
    "  --resources PATTERN   VISA search expression of the resources served (default ?*::INSTR)\n"
    "  --max-links N         links open at once (default 16)\n"
    "  --idle-timeout S      destroy a link unused for S seconds (default 3600; 0: never)\n"
    "  --max-message BYTES   largest message per write or read (default 1048576)\n"
    "  --port PORT           core channel port (default: any free port)\n"
    "  --abort-port PORT     abort channel port (default: any free port)\n"
    "  --socket-port PORT    serve inst0 as a raw SCPI socket on PORT (default 5025)\n"
    "  --no-socket-port      no raw SCPI socket\n"
    "  --hislip-port PORT    HiSLIP port (default 4880)\n"
    "  --no-hislip           no HiSLIP\n"
    "  --no-mdns             do not publish the services by mDNS/DNS-SD (Avahi)\n"
    "  --max-connections N   connections open at once (default 128)\n"
    "  --no-portmap          do not register with the portmapper (rpcbind)\n"
    "  --http-port PORT      web pages and live panels (default 80 as root, 8080 otherwise; 0: any)\n"
    "  --no-http             no web pages\n"
    "  --http-password-file FILE  the password for writes from the live panels (first line);\n"
    "                        without it the panels are read-only\n"
    "  --version             the program's version\n"
    "  --help                this text\n";

bool to_int(const char* text, long low, long high, long* out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    gw::Options options;
    int max_message = static_cast<int>(options.max_message);
    // The numeric options: name, range, and where the value goes.
    const struct {
        const char* name;
        long low, high;
        int* target;
    } numeric[] = {
        {"--max-links", 1, 4096, &options.max_links},
        {"--idle-timeout", 0, 30L * 24 * 3600, &options.idle_timeout_s},
        {"--max-message", 1024, 64L << 20, &max_message},
        {"--port", 0, 65535, &options.core_port},
        {"--abort-port", 0, 65535, &options.abort_port},
        {"--socket-port", 0, 65535, &options.socket_port},
        {"--hislip-port", 0, 65535, &options.hislip_port},
        {"--max-connections", 1, 4096, &options.max_connections},
        {"--http-port", 0, 65535, &options.http_port},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("kxgateway %s\n", KX_VERSION);
            return 0;
        }
        // The switches, and what each turns off.
        if (arg == "--no-portmap") {
            options.portmap = false;
            continue;
        }
        if (arg == "--no-socket-port") {
            options.socket_port = -1;
            continue;
        }
        if (arg == "--no-hislip") {
            options.hislip_port = -1;
            continue;
        }
        if (arg == "--no-mdns") {
            options.mdns = false;
            continue;
        }
        if (arg == "--no-http") {
            options.http_port = -1;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "kxgateway: %s: missing value or unknown option\n%s", arg.c_str(), kUsage);
            return 2;
        }
        const char* value = argv[++i];
        bool ok = true;
        bool known = true;
        if (arg == "--listen") {
            in_addr address{};
            ok = inet_pton(AF_INET, value, &address) == 1;
            options.listen = value;
        } else if (arg == "--allow") {
            gw::Cidr cidr;
            ok = gw::parse_cidr(value, &cidr);
            if (ok) options.allow.push_back(cidr);
        } else if (arg == "--http-password-file") {
            options.http_password_file = value;
        } else if (arg == "--resources") {
            options.resources = value;
        } else {
            known = false;
            for (const auto& option : numeric) {
                if (arg != option.name) continue;
                long n = 0;
                ok = to_int(value, option.low, option.high, &n);
                *option.target = static_cast<int>(n);
                known = true;
            }
        }
        if (!known) {
            std::fprintf(stderr, "kxgateway: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "kxgateway: bad value for %s: %s\n", arg.c_str(), value);
            return 2;
        }
    }
    options.max_message = static_cast<std::uint32_t>(max_message);
    return gw::run_gateway(options);
}
