#include "mdns.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include "gateway_internal.h"

namespace gw {

struct Entry {
    Mdns::State* state = nullptr;
    MdnsService service;
    std::string name;  // as published (renamed on a collision)
    AvahiEntryGroup* group = nullptr;
};

struct Mdns::State {
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    int interface = AVAHI_IF_UNSPEC;
    std::vector<std::unique_ptr<Entry>> entries;
};

namespace {

void publish(Entry* e);

void on_group(AvahiEntryGroup* group, AvahiEntryGroupState state, void* data) {
    auto* e = static_cast<Entry*>(data);
    e->group = group;
    if (state == AVAHI_ENTRY_GROUP_COLLISION) {
        // Another host has the name: the next alternative ("name #2").
        char* next = avahi_alternative_service_name(e->name.c_str());
        log_line("mDNS: \"%s\" (%s) is taken on the network; published as \"%s\"", e->name.c_str(),
                 e->service.type.c_str(), next);
        e->name = next;
        avahi_free(next);
        avahi_entry_group_reset(group);
        publish(e);
    } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
        log_line("mDNS: %s \"%s\" not published: %s", e->service.type.c_str(), e->name.c_str(),
                 avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
    }
}

void publish(Entry* e) {
    AvahiClient* client = e->state->client;
    if (e->group == nullptr) e->group = avahi_entry_group_new(client, on_group, e);
    if (e->group == nullptr) return;
    AvahiStringList* txt = nullptr;
    for (auto it = e->service.txt.rbegin(); it != e->service.txt.rend(); ++it) txt = avahi_string_list_add(txt, it->c_str());
    const int r = avahi_entry_group_add_service_strlst(e->group, e->state->interface, AVAHI_PROTO_INET,
                                                       AvahiPublishFlags(0), e->name.c_str(), e->service.type.c_str(),
                                                       nullptr, nullptr, static_cast<uint16_t>(e->service.port), txt);
    avahi_string_list_free(txt);
    if (r == AVAHI_ERR_COLLISION) {
        on_group(e->group, AVAHI_ENTRY_GROUP_COLLISION, e);
        return;
    }
    if (r < 0 || avahi_entry_group_commit(e->group) < 0) {
        log_line("mDNS: %s \"%s\" not published: %s", e->service.type.c_str(), e->name.c_str(), avahi_strerror(r));
    }
}

void on_client(AvahiClient* client, AvahiClientState state, void* data) {
    auto* s = static_cast<Mdns::State*>(data);
    s->client = client;
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING: {
        int published = 0;
        for (auto& e : s->entries) {
            if (e->group != nullptr && !avahi_entry_group_is_empty(e->group)) continue;
            if (e->name.empty()) e->name = e->service.name + " on " + avahi_client_get_host_name(client);
            publish(e.get());
            ++published;
        }
        if (published > 0) log_line("mDNS: %d services published as host %s", published,
                                     avahi_client_get_host_name_fqdn(client));
        break;
    }
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The host name changes: published again once it is settled.
        for (auto& e : s->entries) {
            if (e->group != nullptr) avahi_entry_group_reset(e->group);
        }
        break;
    case AVAHI_CLIENT_FAILURE:
        log_line("mDNS: the Avahi daemon went away (%s); the services are no longer published",
                 avahi_strerror(avahi_client_errno(client)));
        break;
    default: break;
    }
}

}  // namespace

Mdns::Mdns() = default;
Mdns::~Mdns() { stop(); }

void Mdns::start(std::vector<MdnsService> services, int interface) {
    auto s = std::make_unique<State>();
    s->interface = interface < 0 ? AVAHI_IF_UNSPEC : interface;
    for (auto& service : services) {
        auto e = std::make_unique<Entry>();
        e->state = s.get();
        e->service = std::move(service);
        s->entries.push_back(std::move(e));
    }
    s->poll = avahi_threaded_poll_new();
    if (s->poll == nullptr) return;
    int error = 0;
    // The client's callbacks run on the poll's thread; the first (running)
    // comes from within avahi_client_new, hence the lock.
    avahi_threaded_poll_lock(s->poll);
    s->client = avahi_client_new(avahi_threaded_poll_get(s->poll), AvahiClientFlags(0), on_client, s.get(), &error);
    avahi_threaded_poll_unlock(s->poll);
    if (s->client == nullptr) {
        log_line("mDNS: no Avahi daemon to publish through (%s); serving without mDNS", avahi_strerror(error));
        avahi_threaded_poll_free(s->poll);
        return;
    }
    avahi_threaded_poll_start(s->poll);
    state_ = std::move(s);
}

void Mdns::stop() {
    if (!state_) return;
    avahi_threaded_poll_stop(state_->poll);
    // Freeing the client withdraws its groups from the network.
    avahi_client_free(state_->client);
    avahi_threaded_poll_free(state_->poll);
    state_.reset();
}

}  // namespace gw

// ------------------------------------------------- the gateway's services

namespace gw {
namespace {

std::vector<std::string> lxi_txt(const Identity& id) {
    return {"txtvers=1", "Manufacturer=" + id.manufacturer, "Model=" + id.model, "SerialNumber=" + id.serial,
            "FirmwareVersion=" + id.firmware};
}

// The HiSLIP sub-address of a device: hislipN for instN, else
// hislip_vxi0_24 for vxi0,24.
std::string hislip_name(const Device& d) {
    for (const auto& n : d.names) {
        if (n.rfind("inst", 0) == 0) return "hislip" + n.substr(4);
    }
    std::string n = d.names.front();
    const auto comma = n.find(',');
    if (comma != std::string::npos) n[comma] = '_';
    return "hislip_" + n;
}

}  // namespace

void Gateway::publish_services(Mdns& mdns, bool registered) {
    int interface = -1;
    in_addr listen{};
    inet_pton(AF_INET, options_.listen.c_str(), &listen);
    if (listen.s_addr != htonl(INADDR_ANY)) {
        // Published on the interface the gateway listens on, and nowhere
        // when that is the loopback (nobody else could connect).
        ifaddrs* all = nullptr;
        bool loopback = (ntohl(listen.s_addr) >> 24) == 127;
        if (getifaddrs(&all) == 0) {
            for (ifaddrs* i = all; i != nullptr; i = i->ifa_next) {
                if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
                if (reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr != listen.s_addr) continue;
                loopback = loopback || (i->ifa_flags & IFF_LOOPBACK) != 0;
                interface = static_cast<int>(if_nametoindex(i->ifa_name));
            }
            freeifaddrs(all);
        }
        if (loopback) {
            log_line("mDNS: nothing published: listening on the loopback only (--listen)");
            return;
        }
    }
    const Device* first = nullptr;
    for (const auto& d : devices_.all()) {
        if (first == nullptr && d->names.front().rfind("inst", 0) == 0) first = d.get();
    }
    const Identity host_id = first != nullptr ? first->identity : Identity{};
    std::vector<MdnsService> services;
    if (registered) services.push_back({"kxgateway", "_vxi-11._tcp", 111, lxi_txt(host_id)});
    if (options_.hislip_port >= 0) services.push_back({"kxgateway", "_hislip._tcp", hislip_port_, lxi_txt(host_id)});
    // An LXI device's web pages.
    if (http_port_ >= 0) services.push_back({"kxgateway", "_lxi._tcp", http_port_, lxi_txt(host_id)});
    if (options_.socket_port >= 0 && first != nullptr) {
        services.push_back({first->title(), "_scpi-raw._tcp", raw_port_, lxi_txt(first->identity)});
    }
    // One instance per device, named after it; the TXT record says which
    // name reaches it.
    for (const auto& d : devices_.all()) {
        if (options_.hislip_port >= 0) {
            auto txt = lxi_txt(d->identity);
            txt.push_back("SubAddress=" + hislip_name(*d));
            services.push_back({d->title(), "_hislip._tcp", hislip_port_, txt});
        }
        if (registered) {
            auto txt = lxi_txt(d->identity);
            txt.push_back("DeviceName=" + d->names.front());
            services.push_back({d->title(), "_vxi-11._tcp", 111, txt});
        }
    }
    mdns.start(std::move(services), interface);
}

}  // namespace gw
