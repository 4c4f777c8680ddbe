// The gateway's web side: the LXI welcome page and identification document,
// and a live panel per KX720 at /modules/<name> (values streamed over a
// WebSocket, writes behind a password). HTTP and WebSocket come from
// Boost.Beast; the server runs on a thread of its own, the modules' monitors
// each on theirs, and nothing here blocks the VXI-11 side.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices.h"
#include "gateway.h"

namespace gw {

// What the web side needs from the rest of the gateway.
struct WebSetup {
    std::string listen;      // the gateway's listen address
    std::vector<Cidr> allow;  // empty: every address that reaches the listener
    int port = 0;            // 0: any free port
    std::string password;    // empty: the panels are read-only
    int core_port = 0;       // VXI-11 core channel
    int raw_port = -1;       // raw SCPI port serving inst0; -1: off
    int hislip_port = -1;    // -1: not served
    const Devices* devices = nullptr;
    // The device lock every protocol shares. A write from a page takes it
    // for the duration of its exchanges; reads only wait while another
    // holder has it, so that the panel's reads never make a VXI-11 client's
    // I/O fail as locked. Both give false when another holder kept the lock
    // past timeout_ms.
    std::function<bool(const Device*, long holder, std::uint32_t timeout_ms)> lock;
    std::function<void(long holder)> unlock;
    std::function<bool(const Device*, std::uint32_t timeout_ms)> wait_unlocked;
};

class WebServer {
public:
    explicit WebServer(WebSetup setup);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens and starts the server's and the monitors' threads; false with
    // the system's reason when the port cannot be had.
    bool start(std::string* error);
    int port() const;
    // Closes every connection and joins the threads.
    void stop();

    struct Impl;  // http_server.cpp

private:
    std::unique_ptr<Impl> impl_;
};

// The password in `path`: its first line, without the line end. False with
// a sentence saying why when the file cannot be read or the line is empty.
bool read_password_file(const std::string& path, std::string* password, std::string* error);

// Compares without stopping at the first difference, so that the time taken
// tells nothing about how much of a guess was right.
bool equal_constant_time(const std::string& a, const std::string& b);

}  // namespace gw
