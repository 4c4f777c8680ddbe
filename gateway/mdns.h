// mDNS/DNS-SD through the system's Avahi daemon (libavahi-client): the
// gateway's services published while it runs, each in an entry group of its
// own so that a name taken on the network is renamed alone. Without a
// running daemon it says so in one log line and the gateway serves on.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace gw {

struct MdnsService {
    std::string name;  // the instance name before " on HOST"
    std::string type;  // "_hislip._tcp"
    int port = 0;
    std::vector<std::string> txt;  // "key=value"
};

class Mdns {
public:
    Mdns();
    ~Mdns();
    // interface: the index of the one network interface to publish on, or
    // -1 for every one.
    void start(std::vector<MdnsService> services, int interface);
    void stop();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace gw
