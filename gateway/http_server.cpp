// The HTTP and WebSocket server (Boost.Beast on one io_context thread): the
// routes, the sign-in for writes and the live panel's stream.
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <utility>  // before Asio: its awaitable.hpp uses std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "gateway_internal.h"
#include "http.h"
#include "http_assets.h"
#include "http_module.h"
#include "http_pages.h"

namespace gw {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Largest request body (sign-in and write forms are a few dozen bytes).
constexpr std::size_t kMaxBody = 16 * 1024;
constexpr auto kRequestTimeout = std::chrono::seconds(30);
// How often a stream looks for news; the page paints at most once per
// display frame whatever comes.
constexpr auto kStreamTick = std::chrono::milliseconds(20);
// Entries one stream message carries at most; a page further behind is
// sent the newest ones.
constexpr std::size_t kEntriesPerMessage = 20000;
// Connections (pages and streams) served at once.
constexpr int kMaxConnections = 256;
// Signed-in sessions kept; the oldest goes when a new one would exceed it.
constexpr std::size_t kMaxSignIns = 64;
constexpr const char* kCookie = "kxsession";

// Lock-table holders for the monitors: below every link id (which count
// up from 1), one per module.
constexpr long kFirstMonitorHolder = -1000;

std::string random_token() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string t;
    for (unsigned char b : bytes) {
        t += hex[b >> 4];
        t += hex[b & 15];
    }
    return t;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string url_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view body) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!body.empty()) {
        const auto amp = body.find('&');
        const std::string_view pair = body.substr(0, amp);
        const auto eq = pair.find('=');
        out.emplace_back(url_decode(pair.substr(0, eq)),
                         eq == std::string_view::npos ? "" : url_decode(pair.substr(eq + 1)));
        if (amp == std::string_view::npos) break;
        body.remove_prefix(amp + 1);
    }
    return out;
}

std::string cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const auto semi = header.find(';');
        std::string_view item = header.substr(0, semi);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        if (item.size() > name.size() && item.substr(0, name.size()) == name && item[name.size()] == '=')
            return std::string(item.substr(name.size() + 1));
        if (semi == std::string_view::npos) break;
        header.remove_prefix(semi + 1);
    }
    return "";
}

}  // namespace

bool equal_constant_time(const std::string& a, const std::string& b) {
    // The length shows, the content does not.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= x ^ y;
    }
    return diff == 0;
}

bool read_password_file(const std::string& path, std::string* password, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read the password file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
        *error = "the password file " + path + " has no password on its first line";
        return false;
    }
    struct stat st{};
    if (stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0)
        log_line("warning: the password file %s can be read by other users (chmod 600 it)", path.c_str());
    *password = line;
    return true;
}

struct WebServer::Impl {
    WebSetup setup;
    HostInfo host;
    std::vector<std::unique_ptr<ModuleMonitor>> monitors;
    int port = 0;
    std::atomic<int> connections{0};
    std::atomic<bool> stopping{false};
    // Signed-in browsers: session cookie -> its CSRF token, oldest first.
    std::mutex sign_in_mutex;
    std::vector<std::pair<std::string, std::string>> sign_ins;
    // Last, so destroyed first: the handlers the io_context still holds end
    // connections that use the members above.
    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    std::thread thread;

    ModuleMonitor* module(std::string_view name) {
        for (auto& m : monitors) {
            if (m->name() == name) return m.get();
        }
        return nullptr;
    }
    std::vector<const ModuleMonitor*> modules() const {
        std::vector<const ModuleMonitor*> out;
        for (auto& m : monitors) out.push_back(m.get());
        return out;
    }
    // The CSRF token of the signed-in session, "" when it is not one.
    std::string csrf_of(const std::string& cookie) {
        if (cookie.empty()) return "";
        std::lock_guard lock(sign_in_mutex);
        for (const auto& [session, csrf] : sign_ins) {
            if (equal_constant_time(session, cookie)) return csrf;
        }
        return "";
    }
    void accept();
};

namespace {

using Request = bhttp::request<bhttp::string_body>;
using Response = bhttp::response<bhttp::string_body>;

// One WebSocket stream of a module's state to one page.
class Stream : public std::enable_shared_from_this<Stream> {
public:
    Stream(tcp::socket socket, WebServer::Impl* server, ModuleMonitor* module)
        : ws_(std::move(socket)), timer_(ws_.get_executor()), server_(server), module_(module) {
        module_->watch(1);
    }
    ~Stream() {
        module_->watch(-1);
        --server_->connections;
    }

    void run(Request request) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(4096);
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return;
            self->read();
            self->tick();
        });
    }

private:
    // The page sends nothing the server needs; reading notices its going.
    void read() {
        ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                self->closed_ = true;
                self->timer_.cancel();
                return;
            }
            self->in_.consume(self->in_.size());
            self->read();
        });
    }

    void tick() {
        if (closed_ || server_->stopping.load()) return;
        if (!writing_ && module_->version() != sent_version_) send();
        timer_.expires_after(kStreamTick);
        timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->tick();
        });
    }

    void send() {
        const ModuleView view = module_->view();
        std::uint64_t oldest = 0;
        const auto entries = module_->entries_after(last_number_, kEntriesPerMessage, &oldest);
        if (!entries.empty()) last_number_ = entries.back().number;
        sent_version_ = view.version;
        out_ = state_json(view, entries, oldest);
        writing_ = true;
        ws_.text(true);
        ws_.async_write(net::buffer(out_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->writing_ = false;
            if (ec) self->closed_ = true;
        });
    }

    websocket::stream<beast::tcp_stream> ws_;
    net::steady_timer timer_;
    WebServer::Impl* server_;
    ModuleMonitor* module_;
    beast::flat_buffer in_;
    std::string out_;
    std::uint64_t sent_version_ = ~std::uint64_t(0);
    std::uint64_t last_number_ = 0;
    bool writing_ = false;
    bool closed_ = false;
};

// One HTTP connection: requests one after the other (keep-alive), or the
// upgrade to a stream.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, WebServer::Impl* server) : stream_(std::move(socket)), server_(server) {}
    ~Session() {
        if (!upgraded_) --server_->connections;
    }
    void run() { read(); }

private:
    void read() {
        parser_.emplace();
        parser_->body_limit(kMaxBody);
        stream_.expires_after(kRequestTimeout);
        bhttp::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return;  // closed, timed out or not HTTP: the connection goes
            self->handle(self->parser_->release());
        });
    }

    void reply(Response response) {
        response.set(bhttp::field::server, "kxgateway");
        response.set(bhttp::field::cache_control, "no-store");
        response.set("X-Content-Type-Options", "nosniff");
        response.set("X-Frame-Options", "DENY");
        response.prepare_payload();
        auto shared = std::make_shared<Response>(std::move(response));
        bhttp::async_write(stream_, *shared, [self = shared_from_this(), shared](beast::error_code ec, std::size_t) {
            if (ec || !shared->keep_alive()) {
                beast::error_code ignored;
                self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                return;
            }
            self->read();
        });
    }

    Response make(bhttp::status status, const std::string& type, std::string body) {
        Response r{status, request_.version()};
        r.set(bhttp::field::content_type, type);
        r.keep_alive(request_.keep_alive());
        r.body() = std::move(body);
        return r;
    }

    Response text(bhttp::status status, const std::string& message) {
        return make(status, "text/plain; charset=utf-8", message + "\n");
    }

    std::string base_url() const {
        std::string host(request_[bhttp::field::host]);
        if (host.empty() || host.find_first_of("<>\"' \\;,") != std::string::npos)
            host = server_->host.client_host + ":" + std::to_string(server_->port);
        return "http://" + host;
    }

    // A write is from our own page: its Origin, when the browser sends one,
    // is this server; and its CSRF token is the signed-in session's.
    std::string refusal_of_write() {
        if (server_->setup.password.empty())
            return "read-only: the gateway was started without --http-password-file";
        const auto origin = request_[bhttp::field::origin];
        if (!origin.empty() && origin != base_url()) return "refused: the request comes from another site";
        const std::string csrf =
            server_->csrf_of(cookie_value(request_[bhttp::field::cookie], kCookie));
        if (csrf.empty()) return "refused: sign in with the password first";
        if (!equal_constant_time(csrf, std::string(request_["X-CSRF-Token"]))) return "refused: bad CSRF token";
        return "";
    }

    void handle(Request request) {
        request_ = std::move(request);
        std::string target(request_.target());
        const auto query = target.find('?');
        const std::string path = target.substr(0, query);
        const bool get = request_.method() == bhttp::verb::get;
        const bool post = request_.method() == bhttp::verb::post;

        if (path.rfind("/modules/", 0) == 0) {
            const std::string rest = path.substr(9);
            const auto slash = rest.find('/');
            ModuleMonitor* m = server_->module(rest.substr(0, slash));
            const std::string tail = slash == std::string::npos ? "" : rest.substr(slash);
            if (m == nullptr) return reply(text(bhttp::status::not_found, "no such module"));
            if (tail == "/stream" && websocket::is_upgrade(request_)) {
                upgraded_ = true;
                auto stream = std::make_shared<Stream>(stream_.release_socket(), server_, m);
                stream->run(std::move(request_));
                return;
            }
            if (get && (tail.empty() || tail == "/")) return asset("panel.html");
            if (get && (tail == "/record.csv" || tail == "/record.vcd")) return record(m, tail == "/record.vcd");
            if (post && tail == "/write") return write(m);
            if (post && tail == "/refresh") return refresh(m);
            if (post && tail == "/identify") return identify(m);
            return reply(text(bhttp::status::not_found, "not found"));
        }
        if (get && (path == "/" || path == "/index.html"))
            return reply(make(bhttp::status::ok, "text/html; charset=utf-8",
                              welcome_page(server_->setup, server_->host, server_->modules(), base_url())));
        if (get && path == "/lxi/identification")
            return reply(make(bhttp::status::ok, "text/xml; charset=utf-8",
                              identification_document(server_->setup, server_->host, server_->modules(),
                                                      base_url())));
        if (get && path.rfind("/static/", 0) == 0) return asset(path.substr(8));
        if (get && path == "/api/session") return session_info();
        if (post && path == "/api/sign-in") return sign_in();
        if (path == "/api/sign-in" || path.rfind("/modules/", 0) == 0)
            return reply(text(bhttp::status::method_not_allowed, "method not allowed"));
        return reply(text(bhttp::status::not_found, "not found"));
    }

    void asset(const std::string& name) {
        const web::Asset* a = web::find_asset(name);
        if (a == nullptr) return reply(text(bhttp::status::not_found, "not found"));
        Response r = make(bhttp::status::ok, a->type, std::string(reinterpret_cast<const char*>(a->data), a->size));
        // Our own files only; the stream goes back to this server.
        r.set("Content-Security-Policy",
              "default-src 'self'; connect-src 'self' ws://" + base_url().substr(7) +
                  "; img-src 'self' data:; frame-ancestors 'none'");
        reply(std::move(r));
    }

    void session_info() {
        const std::string csrf = server_->csrf_of(cookie_value(request_[bhttp::field::cookie], kCookie));
        std::string body = std::string("{\"writable\":") + (server_->setup.password.empty() ? "false" : "true") +
                           ",\"signed_in\":" + (csrf.empty() ? "false" : "true") + ",\"csrf\":\"" + csrf + "\"}";
        reply(make(bhttp::status::ok, "application/json", body));
    }

    void sign_in() {
        const auto origin = request_[bhttp::field::origin];
        if (server_->setup.password.empty())
            return reply(text(bhttp::status::forbidden,
                              "read-only: the gateway was started without --http-password-file"));
        if (!origin.empty() && origin != base_url())
            return reply(text(bhttp::status::forbidden, "refused: the request comes from another site"));
        std::string given;
        for (const auto& [key, value] : parse_form(request_.body())) {
            if (key == "password") given = value;
        }
        const std::string peer = address_of();
        if (!equal_constant_time(given, server_->setup.password)) {
            log_line("web sign-in from %s refused: wrong password", peer.c_str());
            return reply(text(bhttp::status::forbidden, "wrong password"));
        }
        const std::string session = random_token();
        const std::string csrf = random_token();
        {
            std::lock_guard lock(server_->sign_in_mutex);
            if (server_->sign_ins.size() >= kMaxSignIns) server_->sign_ins.erase(server_->sign_ins.begin());
            server_->sign_ins.emplace_back(session, csrf);
        }
        log_line("web sign-in from %s", peer.c_str());
        Response r = make(bhttp::status::ok, "application/json", "{\"csrf\":\"" + csrf + "\"}");
        r.set(bhttp::field::set_cookie,
              std::string(kCookie) + "=" + session + "; Path=/; HttpOnly; SameSite=Strict");
        reply(std::move(r));
    }

    void write(ModuleMonitor* m) {
        const std::string refusal = refusal_of_write();
        if (!refusal.empty()) {
            log_line("web write to %s from %s refused (%s)", m->name().c_str(), address_of().c_str(),
                     refusal.c_str());
            return reply(text(bhttp::status::forbidden, refusal));
        }
        WriteRequest w;
        w.args = parse_form(request_.body());
        for (const auto& [key, value] : w.args) {
            if (key == "action") w.action = value;
        }
        // The monitor carries it out on its thread; the answer comes back
        // to this connection's executor.
        auto executor = stream_.get_executor();
        m->submit(std::move(w), [self = shared_from_this(), executor](std::string outcome) {
            net::post(executor, [self, outcome = std::move(outcome)] {
                if (outcome.empty()) return self->reply(self->make(bhttp::status::ok, "application/json", "{\"ok\":true}"));
                const bool bad = outcome.rfind("bad request", 0) == 0;
                self->reply(self->text(bad ? bhttp::status::bad_request : bhttp::status::conflict, outcome));
            });
        });
    }

    // Identify changes nothing on the module (it flashes the pages), so any
    // viewer may switch it, as on an instrument's front panel; the welcome
    // page's form comes back to the welcome page.
    void identify(ModuleMonitor* m) {
        bool on = true;
        for (const auto& [key, value] : parse_form(request_.body())) {
            if (key == "on") on = value != "0";
        }
        m->set_identify(on);
        Response r = make(bhttp::status::see_other, "text/plain; charset=utf-8", "");
        r.set(bhttp::field::location, "/#module-" + m->name());
        reply(std::move(r));
    }

    // Reading back changes nothing on the module, so any viewer may ask.
    void refresh(ModuleMonitor* m) {
        auto executor = stream_.get_executor();
        m->submit({"read_back", {}}, [self = shared_from_this(), executor](std::string outcome) {
            net::post(executor, [self, outcome = std::move(outcome)] {
                if (outcome.empty()) return self->reply(self->make(bhttp::status::ok, "application/json", "{\"ok\":true}"));
                self->reply(self->text(bhttp::status::conflict, outcome));
            });
        });
    }

    // The record written by the recordings' writer, then sent whole.
    void record(ModuleMonitor* m, bool vcd) {
        char dir[] = "/tmp/kxgateway-record-XXXXXX";
        if (mkdtemp(dir) == nullptr) return reply(text(bhttp::status::internal_server_error, "no temporary file"));
        const std::string path = std::string(dir) + (vcd ? "/record.vcd" : "/record.csv");
        const auto entries = m->record();
        std::string error;
        std::string body;
        const bool ok = kxrecord::write_file(path, vcd ? kxrecord::Format::vcd : kxrecord::Format::csv, entries, error);
        if (ok) {
            std::ifstream in(path, std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            body = s.str();
        }
        std::remove(path.c_str());
        rmdir(dir);
        if (!ok) return reply(text(bhttp::status::internal_server_error, error));
        Response r = make(bhttp::status::ok, vcd ? "text/x-vcd" : "text/csv; charset=utf-8", std::move(body));
        r.set(bhttp::field::content_disposition,
              "attachment; filename=\"" + m->name() + (vcd ? "-interrupts.vcd\"" : "-interrupts.csv\""));
        reply(std::move(r));
    }

    std::string address_of() {
        beast::error_code ec;
        const auto endpoint = stream_.socket().remote_endpoint(ec);
        return ec ? "?" : endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
    }

    beast::tcp_stream stream_;
    WebServer::Impl* server_;
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    Request request_;
    bool upgraded_ = false;
};

}  // namespace

void WebServer::Impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec) {
            if (!stopping.load()) accept();
            return;
        }
        beast::error_code ignored;
        const auto peer = socket.remote_endpoint(ignored);
        const std::uint32_t address = peer.address().is_v4() ? peer.address().to_v4().to_uint() : 0;
        if (!setup.allow.empty() && std::none_of(setup.allow.begin(), setup.allow.end(),
                                                 [&](const Cidr& c) { return cidr_contains(c, address); })) {
            log_line("refused web connection from %s (not in --allow)", peer.address().to_string().c_str());
        } else if (connections.load() >= kMaxConnections) {
            log_line("refused web connection from %s (too many connections)", peer.address().to_string().c_str());
        } else {
            ++connections;
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<Session>(std::move(socket), this)->run();
        }
        accept();
    });
}

WebServer::WebServer(WebSetup setup) : impl_(std::make_unique<Impl>()) { impl_->setup = std::move(setup); }

WebServer::~WebServer() { stop(); }

int WebServer::port() const { return impl_->port; }

bool WebServer::start(std::string* error) {
    Impl& s = *impl_;
    beast::error_code ec;
    const auto address = net::ip::make_address(s.setup.listen, ec);
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(s.setup.port));
    if (!ec) s.acceptor.open(endpoint.protocol(), ec);
    if (!ec) s.acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) s.acceptor.bind(endpoint, ec);
    if (!ec) s.acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        *error = ec.message();
        return false;
    }
    s.port = s.acceptor.local_endpoint().port();
    s.host = host_info(s.setup.listen);
    long holder = kFirstMonitorHolder;
    for (const auto& d : s.setup.devices->all()) {
        for (const auto& n : d->names) {
            if (n.rfind("inst", 0) != 0) continue;
            s.monitors.push_back(std::make_unique<ModuleMonitor>(d.get(), n, &s.setup, holder--));
        }
    }
    for (auto& m : s.monitors) m->start();
    // The first pages show the modules' identities: each monitor has tried
    // its module once (or a few seconds have gone) before pages are served.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (auto& m : s.monitors) {
        while (!m->tried() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    s.accept();
    s.thread = std::thread([&s] { s.ioc.run(); });
    return true;
}

void WebServer::stop() {
    Impl& s = *impl_;
    if (s.stopping.exchange(true)) return;
    beast::error_code ignored;
    net::post(s.ioc, [&s] {
        beast::error_code e;
        s.acceptor.close(e);
    });
    s.ioc.stop();
    if (s.thread.joinable()) s.thread.join();
    for (auto& m : s.monitors) m->stop();
}

}  // namespace gw
