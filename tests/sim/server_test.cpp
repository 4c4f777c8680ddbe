// The chassis server across processes: every test starts its own `kxsim
// serve` on a socket in a fresh temporary directory and stops it; clients
// are separate processes (kxcmp and served_client), so that each ends as a
// real program ends, killed or not. Waits are bounded.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <rpc/rpc.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kKx720 = "VXI0::24::INSTR";
constexpr const char* kSecond = "VXI0::40::INSTR";

// A child process with its stdout on a pipe.
class Child {
public:
    // stderr_path: a file for the child's stderr instead of the test's.
    Child(std::vector<std::string> argv, std::vector<std::string> env_extra, const std::string& stderr_path = "") {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        if (!stderr_path.empty())
            posix_spawn_file_actions_addopen(&fa, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            bool replaced = false;
            for (const auto& x : env_extra)
                if (v.substr(0, v.find('=') + 1) == x.substr(0, x.find('=') + 1)) replaced = true;
            if (!replaced) env.push_back(v);
        }
        env.insert(env.end(), env_extra.begin(), env_extra.end());
        std::vector<char*> args, envp;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        fd_ = out[0];
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    // The next line of output, or "" when none comes within the time.
    std::string line(milliseconds within = milliseconds(10000)) {
        const auto end = Clock::now() + within;
        for (;;) {
            if (size_t nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
            if (left <= 0) return "";
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) return "";
            char buf[4096];
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) {
                std::string l = buffer_;
                buffer_.clear();
                return l;
            }
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }
    std::string all(milliseconds within = milliseconds(60000)) {
        std::string text;
        for (std::string l; !(l = line(within)).empty();) text += l + "\n";
        return text;
    }
    // The wait status, as waitpid gives it.
    int wait_status() {
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
        return status;
    }
    int wait_exit() {
        const int status = wait_status();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void kill9() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
};

class Served : public ::testing::Test {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/kxsim-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        socket_ = dir_ + "/chassis.sock";
    }
    void TearDown() override {
        stop_server();
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }

    // log: a file for the server's stderr.
    void start_server(const char* chassis = nullptr, const std::string& log = "") {
        std::vector<std::string> argv{KXSIM_PROGRAM, "serve"};
        if (chassis) argv.push_back(chassis);
        argv.push_back("--socket");
        argv.push_back(socket_);
        server_ = std::make_unique<Child>(argv, std::vector<std::string>{"KXSIM_CHASSIS="}, log);
        for (int i = 0; i < 200; ++i) {
            if (int fd = raw_connect(); fd >= 0) {
                close(fd);
                return;
            }
            std::this_thread::sleep_for(milliseconds(25));
        }
        FAIL() << "the server did not start";
    }
    void stop_server() {
        if (!server_) return;
        Child stop({KXSIM_PROGRAM, "stop", "--socket", socket_}, {});
        stop.wait_exit();
        server_->wait_exit();
        server_.reset();
    }
    void kill_server() {
        if (server_) server_->kill9();
        server_.reset();
    }
    std::unique_ptr<Child> client(std::vector<std::string> args) {
        args.insert(args.begin(), SERVED_CLIENT);
        return std::make_unique<Child>(args, env());
    }
    std::string run_client(std::vector<std::string> args) {
        auto c = client(std::move(args));
        std::string out = c->all();
        c->wait_exit();
        return out;
    }
    std::string kxcmp(std::vector<std::string> args) {
        args.insert(args.begin(), KXCMP_PROGRAM);
        Child c(args, env(true));
        std::string out = c.all();
        c.wait_exit();
        return out;
    }
    // loads_later: the program loads the simulator after it starts (kxcmp,
    // through the driver's binding).
    std::vector<std::string> env(bool loads_later = false) const {
        std::vector<std::string> e{"KXSIM_SERVER=" + socket_, "KXCMP_VISA_LIBRARY=" KXSIM_LIBRARY, "KXSIM_CHASSIS="};
#ifdef KX_PRELOAD
        if (loads_later) {
            const char* asan = std::getenv("ASAN_OPTIONS");
            e.push_back("LD_PRELOAD=" KX_PRELOAD);
            e.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0");
        }
#endif
        return e;
    }
    int raw_connect() const {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    // The server has closed the connection (within the time).
    static bool closed_by_server(int fd, milliseconds within) {
        const auto end = Clock::now() + within;
        char buf[65536];
        while (Clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
            }
        }
        return false;
    }
    // How long until another process's immediate lock on rsrc succeeds
    // (limit, when it does not within it).
    milliseconds time_until_lockable(const char* rsrc, milliseconds limit) {
        const auto start = Clock::now();
        while (Clock::now() - start < limit)
            if (run_client({"try-lock", rsrc}) == "00000000\n")
                return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        return limit;
    }
    // The chassis' open handles once a killed client's are gone: the server
    // frees them as it notices the hang-up, a moment after the kill.
    std::string handles_after_a_kill() {
        std::string open;
        const auto end = Clock::now() + milliseconds(5000);
        while ((open = run_client({"handles"})) != "0\n" && Clock::now() < end) {}
        return open;
    }
    long server_rss_kib() const {
        std::ifstream in("/proc/" + std::to_string(server_->pid()) + "/status");
        for (std::string l; std::getline(in, l);)
            if (l.rfind("VmRSS:", 0) == 0) return std::strtol(l.c_str() + 6, nullptr, 10);
        return -1;
    }

    std::string dir_, socket_;
    std::unique_ptr<Child> server_;
};

TEST_F(Served, SettingsMadeByOneProcessAreReadByTheNext) {
    start_server();
    std::string set = kxcmp({"channels", kKx720, "set", "3", "--enable", "1", "--threshold", "1.234", "--polarity", "inv"});
    EXPECT_NE(set.find("inv"), std::string::npos) << set;
    std::string listed = kxcmp({"channels", kKx720});
    EXPECT_NE(listed.find("3\t1\t1.240000\tinv"), std::string::npos) << listed;
    EXPECT_EQ(run_client({"handles"}), "0\n");
}

TEST_F(Served, ALockHeldByOneProcessRefusesAnotherUntilTheHolderIsKilled) {
    start_server();
    auto holder = client({"hold-lock", kKx720});
    ASSERT_EQ(holder->line(), "locked");
    EXPECT_EQ(run_client({"try-lock", kKx720}), "BFFF000F\n");  // VI_ERROR_RSRC_LOCKED
    EXPECT_EQ(run_client({"try-lock", kSecond}), "00000000\n");  // another module is free
    holder->kill9();
    EXPECT_LT(time_until_lockable(kKx720, milliseconds(1000)), milliseconds(1000));
    EXPECT_EQ(handles_after_a_kill(), "0\n");
}

// The child of a fork starts without its parent's connections: while it
// lives on, the parent's end still releases the parent's lock at once.
TEST_F(Served, AForkedChildKeepsNoneOfItsParentsConnections) {
    start_server();
    auto holder = client({"hold-lock-forked", kKx720});
    ASSERT_EQ(holder->line(), "locked");
    holder->kill9();
    EXPECT_LT(time_until_lockable(kKx720, milliseconds(1000)), milliseconds(1000));
    EXPECT_EQ(handles_after_a_kill(), "0\n");
}

TEST_F(Served, DemoChassisInterruptsReachTheQueuesOfTwoProcessesAndAHandler) {
    start_server(KXSIM_CHASSIS_DIR "/demo.chassis");
    auto a = client({"count-events", kKx720, "2500"});
    auto b = client({"count-events", kKx720, "2500"});
    auto h = client({"handler-events", kKx720, "2500"});
    for (auto* c : {a.get(), b.get(), h.get()}) ASSERT_EQ(c->line(), "counting");
    for (auto* c : {a.get(), b.get(), h.get()}) {
        const long n = std::strtol(c->line().c_str(), nullptr, 10);
        EXPECT_GT(n, 0);
    }
}

TEST_F(Served, KillingTheServerEndsAWaitWithConnectionLostAtOnce) {
    start_server();
    auto waiter = client({"wait-event", kKx720, "4294967295"});  // VI_TMO_INFINITE
    ASSERT_EQ(waiter->line(), "waiting");
    std::this_thread::sleep_for(milliseconds(100));
    const auto killed = Clock::now();
    kill_server();
    EXPECT_EQ(waiter->line(milliseconds(2000)), "BFFF00A6");  // VI_ERROR_CONN_LOST
    EXPECT_LT(Clock::now() - killed, milliseconds(500));
    // A restarted server takes the next call.
    start_server();
    EXPECT_EQ(run_client({"try-lock", kKx720}), "00000000\n");
}

TEST_F(Served, WithoutAServerTheResourceManagerReportsConnectionLost) {
    EXPECT_EQ(run_client({"open-rm"}), "BFFF00A6\n");
}

TEST_F(Served, VirtualTimeIsRefusedAndTheServersClockGoesOn) {
    start_server();
    EXPECT_EQ(run_client({"virtual-time"}), "BFFF0067 BFFF0067 00000000\nreal time\n");  // VI_ERROR_NSUP_OPER
}

TEST_F(Served, EightProcessesOnTwoModulesGetTheirOwnReplies) {
    start_server();
    std::vector<std::unique_ptr<Child>> clients;
    for (int i = 0; i < 8; ++i) clients.push_back(client({"exchange", i % 2 ? kSecond : kKx720, "1000"}));
    for (auto& c : clients) EXPECT_EQ(c->line(milliseconds(120000)), "ok 1000");
    for (auto& c : clients) EXPECT_EQ(c->wait_exit(), 0);
    EXPECT_EQ(run_client({"handles"}), "0\n");
}

TEST_F(Served, ASecondServerOnTheSamePathRefusesAndAStaleSocketIsReplaced) {
    // A socket file nobody listens on.
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        close(fd);
    }
    start_server();
    EXPECT_EQ(run_client({"try-lock", kKx720}), "00000000\n");
    Child second({KXSIM_PROGRAM, "serve", "--socket", socket_}, {});
    EXPECT_EQ(second.wait_exit(), 1);
    Child status({KXSIM_PROGRAM, "status", "--socket", socket_}, {});
    std::string report = status.all();
    EXPECT_EQ(status.wait_exit(), 0);
    EXPECT_NE(report.find("instrument VXI0::24::INSTR"), std::string::npos) << report;
}

TEST_F(Served, TheSocketDirectoryIsPrivate) {
    const std::string nested = dir_ + "/run/chassis.sock";
    Child server({KXSIM_PROGRAM, "serve", "--socket", nested}, {});
    struct stat st{};
    for (int i = 0; i < 200 && lstat(nested.c_str(), &st) != 0; ++i) std::this_thread::sleep_for(milliseconds(25));
    struct stat d{};
    ASSERT_EQ(lstat((dir_ + "/run").c_str(), &d), 0);
    EXPECT_EQ(d.st_mode & 0777, 0700u);
    Child stop({KXSIM_PROGRAM, "stop", "--socket", nested}, {});
    EXPECT_EQ(stop.wait_exit(), 0);
    EXPECT_EQ(server.wait_exit(), 0);
}

// What a connection from a process of uid 65534 (the child of a fork that
// drops root's identity) met on the socket.
enum class Stranger { served, closed, not_closed, no_connection, no_identity };

Stranger connect_as_nobody(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    // A NULLPROC call in one record: a server that serves the connection answers it.
    const unsigned char call[] = {0x80, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0x20, 0x00, 0x4b, 0x58,
                                  0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const pid_t pid = fork();
    if (pid == 0) {
        // Only system calls from here: the test process has other threads.
        alarm(20);
        const gid_t gid = 65534;
        if (setgroups(1, &gid) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(static_cast<int>(Stranger::no_identity));
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
            _exit(static_cast<int>(Stranger::no_connection));
        (void)!send(fd, call, sizeof call, MSG_NOSIGNAL);
        for (int waited = 0; waited < 5000; waited += 50) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char byte;
            ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
            if (n > 0) _exit(static_cast<int>(Stranger::served));
            if (n == 0 || errno != EAGAIN) _exit(static_cast<int>(Stranger::closed));
        }
        _exit(static_cast<int>(Stranger::not_closed));
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return Stranger::not_closed;
    return static_cast<Stranger>(WEXITSTATUS(status));
}

// The socket is opened to everyone here, so that only the server's own
// check of its peer's user stands between another user and the chassis.
TEST_F(Served, APeerOfAnotherUserIsRefusedAndTheRefusalLogged) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to connect as another user";
    const std::string log = dir_ + "/server.log";
    start_server(nullptr, log);
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(chmod(socket_.c_str(), 0666), 0);
    const Stranger met = connect_as_nobody(socket_);
    if (met == Stranger::no_identity) GTEST_SKIP() << "cannot take the identity of uid 65534 here";
    EXPECT_EQ(static_cast<int>(met), static_cast<int>(Stranger::closed)) << "0 served, 1 closed, 2 not closed, 3 no connection";
    std::string text;
    for (int i = 0; i < 200 && text.find("refused a connection from uid 65534") == std::string::npos; ++i) {
        std::this_thread::sleep_for(milliseconds(25));
        std::ifstream in(log);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(text.find("kxsim: refused a connection from uid 65534 (pid "), std::string::npos) << text;
    EXPECT_NE(text.find("only uid 0 and root may use this chassis"), std::string::npos) << text;
    // The server's own user is still served.
    EXPECT_EQ(run_client({"try-lock", kKx720}), "00000000\n");
}

// A client of another protocol version (the one before this, or one that
// never was) is refused with the RPC answer for it, naming the version
// this server speaks.
TEST_F(Served, AnotherProtocolVersionIsRefused) {
    start_server();
    for (const rpcvers_t version : {1u, 99u}) {
        SCOPED_TRACE(version);
        int fd = raw_connect();
        ASSERT_GE(fd, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_.c_str());
        netbuf nb{sizeof addr, sizeof addr, &addr};
        CLIENT* clnt = clnt_vc_create(fd, &nb, 0x20004b58, version, 0, 0);
        ASSERT_NE(clnt, nullptr);
        timeval tv{5, 0};
        // xdr_void is declared without parameters; the cast goes through void(*)() as GCC asks.
        const auto no_data = reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void));
        enum clnt_stat st = clnt_call(clnt, 0, no_data, nullptr, no_data, nullptr, tv);
        EXPECT_EQ(st, RPC_PROGVERSMISMATCH);
        rpc_err e{};
        clnt_geterr(clnt, &e);
        EXPECT_EQ(e.re_vers.low, 2u);
        EXPECT_EQ(e.re_vers.high, 2u);
        clnt_destroy(clnt);
        close(fd);
    }
}

// Offenders of every kind at once; well-behaved clients are served meanwhile
// and every offender is dropped within its limit, the memory bounded.
TEST_F(Served, BadInputIsDroppedAndEveryoneElseServed) {
    start_server();
    const long rss_before = server_rss_kib();
    std::mt19937 rng(7);
    std::vector<int> offenders;
    // Random bytes.
    for (int i = 0; i < 4; ++i) {
        int fd = raw_connect();
        std::vector<unsigned char> junk(4096);
        for (auto& b : junk) b = static_cast<unsigned char>(rng());
        send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
        offenders.push_back(fd);
    }
    // A record that claims 2 GiB and goes on far beyond the request limit.
    {
        int fd = raw_connect();
        std::vector<unsigned char> big(1 << 20, 0);
        big[0] = 0x7F;
        big[1] = big[2] = big[3] = 0xFF;
        send(fd, big.data(), big.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        offenders.push_back(fd);
    }
    // A truncated message: a record header and half a call.
    {
        int fd = raw_connect();
        const unsigned char part[] = {0x80, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 0};
        send(fd, part, sizeof part, MSG_NOSIGNAL);
        offenders.push_back(fd);
    }
    // One that connects and never sends.
    offenders.push_back(raw_connect());
    // One that sends calls and never reads the replies: status reports,
    // which the server answers before a client introduces itself.
    {
        int fd = raw_connect();
        std::vector<unsigned char> calls;
        for (uint32_t xid = 1; xid <= 20000; ++xid) {
            const uint32_t words[] = {0x80000028u, xid, 0, 2, 0x20004b58u, 2, 19, 0, 0, 0, 0};
            for (uint32_t w : words)
                for (int s = 24; s >= 0; s -= 8) calls.push_back(static_cast<unsigned char>(w >> s));
        }
        size_t sent = 0;
        const auto end = Clock::now() + milliseconds(3000);
        while (sent < calls.size() && Clock::now() < end) {
            ssize_t n = send(fd, calls.data() + sent, calls.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += static_cast<size_t>(n);
            else std::this_thread::sleep_for(milliseconds(5));
        }
        offenders.push_back(fd);
    }
    // Well-behaved clients meanwhile.
    EXPECT_EQ(run_client({"exchange", kKx720, "50"}), "ok 50\n");
    // 1000 connections at once: the oldest silent ones make room for new ones.
    std::vector<int> crowd;
    for (int i = 0; i < 1000; ++i)
        if (int fd = raw_connect(); fd >= 0) crowd.push_back(fd);
    EXPECT_EQ(run_client({"exchange", kSecond, "50"}), "ok 50\n");
    for (size_t i = 0; i < offenders.size(); ++i)
        EXPECT_TRUE(closed_by_server(offenders[i], milliseconds(12000))) << "offender " << i;
    for (int fd : crowd) EXPECT_TRUE(closed_by_server(fd, milliseconds(8000)));
    for (int fd : offenders) close(fd);
    for (int fd : crowd) close(fd);
    EXPECT_EQ(run_client({"exchange", kKx720, "10"}), "ok 10\n");
    const long rss_after = server_rss_kib();
    EXPECT_LT(rss_after - rss_before, 128 * 1024) << rss_before << " KiB before, " << rss_after << " after";
    EXPECT_EQ(run_client({"handles"}), "0\n");
}

// `kxsim status` and `kxsim stop` against a peer that takes the connection
// and closes it at once: each reports and exits 1, never dies of SIGPIPE
// (which one run in several meets, when its call is written after the close).
TEST_F(Served, StatusAndStopExitOneWhenThePeerCloses) {
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 64), 0);
    std::thread closer([listener] {
        for (int fd; (fd = accept(listener, nullptr, nullptr)) >= 0;) close(fd);
    });
    for (const char* command : {"status", "stop"}) {
        for (int run = 0; run < 40; ++run) {
            Child c({KXSIM_PROGRAM, command, "--socket", socket_}, {}, dir_ + "/stderr");
            c.all();
            const int status = c.wait_status();
            ASSERT_TRUE(WIFEXITED(status)) << "kxsim " << command << " ended by signal "
                                           << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << " in run " << run;
            EXPECT_EQ(WEXITSTATUS(status), 1) << command;
        }
    }
    shutdown(listener, SHUT_RDWR);
    closer.join();
    close(listener);
}

}  // namespace
