// The chassis server across processes: every test starts its own `kxsim
// serve` on a socket in a fresh temporary directory and stops it; clients
// are separate processes (kxcmp and served_client), so that each ends as a
// real program ends, killed or not. Waits are bounded.
#include <gtest/gtest.h>

#include <algorithm>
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
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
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
    // The exit status once the child ends within the time; -1 when it does
    // not (it is then killed) or ends by a signal.
    int wait_exit(milliseconds within) {
        const auto end = Clock::now() + within;
        int status = 0;
        while (pid_ > 0 && Clock::now() < end) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
        kill9();
        return -1;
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
    // The connections' regions of shared memory the server has mapped.
    int server_regions() const {
        std::ifstream in("/proc/" + std::to_string(server_->pid()) + "/maps");
        int n = 0;
        for (std::string l; std::getline(in, l);) n += l.find("memfd:kxsim-connection") != std::string::npos;
        return n;
    }
    // Waits (with a deadline) for the server to have `count` regions mapped.
    bool server_regions_become(int count, milliseconds within) const {
        const auto end = Clock::now() + within;
        while (server_regions() != count)
            if (Clock::now() >= end) return false;
        return true;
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

// The call waits in the server, its client asleep on the connection's
// shared memory: the server's end wakes it, long before its own time ends.
TEST_F(Served, KillingTheServerEndsAWaitWithConnectionLostAtOnce) {
    for (const char* timeout : {"4294967295", "5000"}) {  // VI_TMO_INFINITE, and 5 s
        SCOPED_TRACE(timeout);
        start_server();
        auto waiter = client({"wait-event", kKx720, timeout});
        ASSERT_EQ(waiter->line(), "waiting");
        std::this_thread::sleep_for(milliseconds(100));
        const auto killed = Clock::now();
        kill_server();
        EXPECT_EQ(waiter->line(milliseconds(2000)), "BFFF00A6");  // VI_ERROR_CONN_LOST
        EXPECT_LT(Clock::now() - killed, milliseconds(500));
    }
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

// Every thread of a process calls on a connection of its own: 48 at once
// from two processes, each reply its own.
TEST_F(Served, FortyEightThreadsOfTwoProcessesGetTheirOwnReplies) {
    start_server();
    auto a = client({"threads", "24", "100", kKx720, kSecond});
    auto b = client({"threads", "24", "100", kSecond, kKx720});
    EXPECT_EQ(a->line(milliseconds(120000)), "ok 24 100");
    EXPECT_EQ(b->line(milliseconds(120000)), "ok 24 100");
    EXPECT_EQ(a->wait_exit(), 0);
    EXPECT_EQ(b->wait_exit(), 0);
    EXPECT_EQ(run_client({"handles"}), "0\n");
}

// A request (the control call that forces the reply) and a reply of three
// times a connection's ring arrive whole, call after call.
TEST_F(Served, TransfersLargerThanTheSharedRingArriveWhole) {
    start_server();
    EXPECT_EQ(run_client({"big-replies", kKx720, "20"}), "looping\nok 20\n");
}

// A client stopped in its loop of large replies (most of its time is spent
// taking them, so the server is usually left with the ring full and the
// rest of a reply to write) and then killed loses its sessions as at any
// other time, and the server goes on serving.
TEST_F(Served, AClientKilledWhileTheServerWritesItsReplyIsDropped) {
    start_server();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto c = client({"big-replies", kKx720, "100000000"});
        ASSERT_EQ(c->line(), "looping");
        EXPECT_EQ(server_regions(), 1) << "the client's calls do not go through shared memory";
        kill(c->pid(), SIGSTOP);
        c->kill9();
        EXPECT_EQ(handles_after_a_kill(), "0\n");
        // The connection's thread ends and its region goes with it.
        EXPECT_TRUE(server_regions_become(0, milliseconds(10000))) << server_regions() << " regions left";
    }
    // kKx720 keeps the forced reply; the other module answers as itself.
    EXPECT_EQ(run_client({"exchange", kSecond, "10"}), "ok 10\n");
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
                                  0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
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

// ---- What a client checks before it speaks ----------------------------------------

// What a socket planted at a path heard from the library's client.
enum class Heard { nothing = 0, something = 1, no_identity = 3, no_namespace = 4, failed = 5 };

struct Planting {
    std::string path;         // the socket
    uid_t owner = 0;          // the user whose server listens there (the planter)
    bool make_dir = false;    // the planter makes the socket's directory, as its own
    // In a mount namespace of its own, with an empty file system mounted on
    // the socket's directory: what lies there for everyone else, and the
    // rest of /tmp (where a build tree may be), stay as they are.
    bool private_dir = false;
    std::vector<std::string> env;  // the client's environment
    std::vector<std::string> argv = {SERVED_CLIENT, "open-rm"};  // the client
};

struct Planted {
    Heard heard = Heard::failed;
    std::string out;  // what the client printed
    std::string err;  // its stderr
};

// Plants a listening socket at planting.path: a process that makes the
// directory when asked (owned by planting.owner), binds the socket, takes
// the owner's identity and listens, so that the kernel records the owner
// as the socket's peer. It never answers. Then the client runs (with
// planting.env), and the planter reports whether any byte came.
// Between fork and exec only system calls are made: the test process has
// other threads.
Planted plant_and_open(const Planting& planting, const std::string& scratch) {
    Planted result;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", planting.path.c_str());
    const std::string dir = planting.path.substr(0, planting.path.rfind('/'));
    std::vector<std::string> argv_strings = planting.argv;
    std::vector<char*> argv;
    for (auto& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = planting.env;
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string err_path = scratch + "/client.stderr";
    const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int out[2], ready[2], control[2];
    if (err_fd < 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(ready, O_CLOEXEC) != 0 || pipe2(control, O_CLOEXEC) != 0)
        return result;
    const uid_t me = getuid();
    // The mount point: made here when it is missing (as the server would
    // make it, the user's own and private) and removed again at the end.
    const bool made_mount_point = planting.private_dir && mkdir(dir.c_str(), 0700) == 0;
    const pid_t runner = fork();
    if (runner == 0) {
        alarm(40);
        if (planting.private_dir &&
            (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700") != 0))
            _exit(static_cast<int>(Heard::no_namespace));
        const pid_t planter = fork();
        if (planter == 0) {
            alarm(60);
            close(control[1]);
            close(out[1]);
            // In a private directory the fresh mount is the directory made.
            if (planting.make_dir && ((!planting.private_dir && mkdir(dir.c_str(), 0700) != 0) ||
                                      chown(dir.c_str(), planting.owner, planting.owner) != 0))
                _exit(static_cast<int>(Heard::failed));
            unlink(addr.sun_path);  // an earlier planting's
            const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
                _exit(static_cast<int>(Heard::failed));
            const gid_t gid = planting.owner;
            if (planting.owner != me && (setgroups(1, &gid) != 0 || setresgid(gid, gid, gid) != 0 ||
                                         setresuid(planting.owner, planting.owner, planting.owner) != 0))
                _exit(static_cast<int>(Heard::no_identity));
            if (listen(listener, 16) != 0) _exit(static_cast<int>(Heard::failed));
            (void)!write(ready[1], "r", 1);
            // Until the client has ended: then whatever it sent waits in
            // the connections queued on the socket.
            char byte;
            while (read(control[0], &byte, 1) > 0) {}
            bool heard = false;
            for (int fd; (fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;)
                if (recv(fd, &byte, 1, MSG_DONTWAIT) > 0) heard = true;
            _exit(static_cast<int>(heard ? Heard::something : Heard::nothing));
        }
        close(ready[1]);
        char byte;
        if (planter < 0 || read(ready[0], &byte, 1) != 1) {
            int status = 0;
            waitpid(planter, &status, 0);
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : static_cast<int>(Heard::failed));
        }
        const pid_t client = fork();
        if (client == 0) {
            alarm(10);  // a client that waits for the planted server's answer
            dup2(out[1], 1);
            dup2(err_fd, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        waitpid(client, nullptr, 0);
        close(control[1]);
        int status = 0;
        waitpid(planter, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : static_cast<int>(Heard::failed));
    }
    close(out[1]);
    close(ready[0]);
    close(ready[1]);
    close(control[0]);
    close(control[1]);
    close(err_fd);
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) result.out.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    if (runner > 0 && waitpid(runner, &status, 0) == runner && WIFEXITED(status))
        result.heard = static_cast<Heard>(WEXITSTATUS(status));
    if (made_mount_point) rmdir(dir.c_str());
    std::ifstream in(err_path);
    result.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return result;
}

// The client's environment: the test's, with these variables set (or, as
// "NAME" without "=", removed).
std::vector<std::string> client_env(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    auto name_of = [](const std::string& v) { return v.substr(0, v.find('=')); };
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        bool changed = false;
        for (const auto& c : changes) changed = changed || name_of(c) == name_of(v);
        if (!changed) env.push_back(v);
    }
    for (const auto& c : changes)
        if (c.find('=') != std::string::npos) env.push_back(c);
    return env;
}

const char* heard_name(Heard h) {
    switch (h) {
    case Heard::nothing: return "nothing";
    case Heard::something: return "the client's bytes";
    case Heard::no_identity: return "(no identity)";
    case Heard::no_namespace: return "(no namespace)";
    case Heard::failed: return "(failed)";
    }
    return "?";
}

// Another user's server on a socket in the user's own private directory
// (made there by root, say): the kernel's record of who listens refuses it,
// before the hello with the process's token and name is sent. `kxsim
// status` does not ask it either.
TEST_F(Served, ASocketServedByAnotherUserHearsNothingFromTheClient) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to serve as another user";
    const auto env = client_env({"KXSIM_SERVER=" + socket_, "KXSIM_CHASSIS="});
    const Planted p = plant_and_open({socket_, 65534, false, false, env}, dir_);
    if (p.heard == Heard::no_identity) GTEST_SKIP() << "cannot take the identity of uid 65534 here";
    EXPECT_EQ(p.out, "BFFF00A6\n");  // VI_ERROR_CONN_LOST
    EXPECT_STREQ(heard_name(p.heard), heard_name(Heard::nothing));
    const std::string refused = "refused the chassis server socket " + socket_;
    EXPECT_EQ(p.err.rfind("kxsim: " + refused + " (KXSIM_SERVER): it is served by uid 65534 (pid ", 0), 0u) << p.err;
    EXPECT_NE(p.err.find("), not by uid 0 or root\n"), std::string::npos) << p.err;
    EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << p.err;

    const Planted status = plant_and_open({socket_, 65534, false, false, env, {KXSIM_PROGRAM, "status", "--socket", socket_}}, dir_);
    EXPECT_EQ(status.out, "");
    EXPECT_STREQ(heard_name(status.heard), heard_name(Heard::nothing));
    EXPECT_EQ(status.err.rfind("kxsim: " + refused + ": it is served by uid 65534 (pid ", 0), 0u) << status.err;
}

// A directory that others may write (group or world, sticky or not, as /tmp
// is) can hold anyone's socket: the server will not serve there, and the
// client does not connect there, even to a socket of its own user. A
// directory others may only read is fine.
TEST_F(Served, ADirectoryOthersMayWriteIsRefusedByServerAndClient) {
    for (const mode_t mode : {0777, 01777, 0770, 0720, 0702}) {
        char name[16];
        std::snprintf(name, sizeof name, "/d%04o", static_cast<unsigned>(mode));
        SCOPED_TRACE(name);
        const std::string dir = dir_ + name, path = dir + "/chassis.sock";
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(chmod(dir.c_str(), mode), 0);
        char mode_text[8];
        std::snprintf(mode_text, sizeof mode_text, "%04o", static_cast<unsigned>(mode));

        Child server({KXSIM_PROGRAM, "serve", "--socket", path}, {"KXSIM_CHASSIS="}, dir_ + "/server.stderr");
        EXPECT_EQ(server.wait_exit(milliseconds(10000)), 1) << "the server did not refuse the directory";
        std::ifstream in(dir_ + "/server.stderr");
        const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(said, "kxsim: " + dir + " (mode " + mode_text +
                            ") may be written by other users, who could put a socket of their own there: use a "
                            "directory only its owner can write\n");
        struct stat st{};
        EXPECT_NE(lstat(path.c_str(), &st), 0) << "the server made its socket";

        const Planted p = plant_and_open({path, getuid(), false, false, client_env({"KXSIM_SERVER=" + path, "KXSIM_CHASSIS="})}, dir_);
        EXPECT_EQ(p.out, "BFFF00A6\n");
        EXPECT_STREQ(heard_name(p.heard), heard_name(Heard::nothing));
        EXPECT_EQ(p.err, "kxsim: refused the chassis server socket " + path + " (KXSIM_SERVER): its directory " + dir +
                             " (owner uid " + std::to_string(getuid()) + ", mode " + mode_text +
                             ") may be written by other users\n");
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
    const std::string readable = dir_ + "/readable";
    ASSERT_EQ(mkdir(readable.c_str(), 0755), 0);
    ASSERT_EQ(chmod(readable.c_str(), 0755), 0);
    socket_ = readable + "/chassis.sock";
    start_server();
    EXPECT_EQ(run_client({"try-lock", kKx720}), "00000000\n");
    Child status({KXSIM_PROGRAM, "status", "--socket", socket_}, {});
    EXPECT_NE(status.all().find("instrument VXI0::24::INSTR"), std::string::npos);
    EXPECT_EQ(status.wait_exit(), 0);
}

// With XDG_RUNTIME_DIR unset the default socket lies in /tmp, where another
// user may make /tmp/kxsim-<uid> first and serve there. Run in a mount
// namespace with an empty directory of its own mounted there, so that no
// one's real default directory is touched.
TEST_F(Served, ADefaultDirectoryPlantedInTmpByAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, for a /tmp of its own and to serve as another user";
    const std::string dir = "/tmp/kxsim-" + std::to_string(getuid()), path = dir + "/chassis.sock";
    const Planted p = plant_and_open(
        {path, 65534, true, true, client_env({"KXSIM_SERVER=default", "XDG_RUNTIME_DIR", "KXSIM_CHASSIS="})}, dir_);
    if (p.heard == Heard::no_namespace) GTEST_SKIP() << "cannot make a mount namespace here";
    if (p.heard == Heard::no_identity) GTEST_SKIP() << "cannot take the identity of uid 65534 here";
    EXPECT_EQ(p.out, "BFFF00A6\n");
    EXPECT_STREQ(heard_name(p.heard), heard_name(Heard::nothing));
    EXPECT_EQ(p.err, "kxsim: refused the chassis server socket " + path + " (KXSIM_SERVER): its directory " + dir +
                         " belongs to uid 65534, not to uid 0 or root\n");
}

// ---- The server's time limits -------------------------------------------------------

// One ONC RPC call of the chassis program in one record, as its bytes on the wire.
std::vector<unsigned char> call_record(uint32_t xid, uint32_t procedure, const std::vector<unsigned char>& args) {
    std::vector<unsigned char> body;
    for (const uint32_t w : {xid, 0u, 2u, 0x20004b58u, 3u, procedure, 0u, 0u, 0u, 0u})
        for (int s = 24; s >= 0; s -= 8) body.push_back(static_cast<unsigned char>(w >> s));
    body.insert(body.end(), args.begin(), args.end());
    const uint32_t mark = 0x80000000u | static_cast<uint32_t>(body.size());
    std::vector<unsigned char> record;
    for (int s = 24; s >= 0; s -= 8) record.push_back(static_cast<unsigned char>(mark >> s));
    record.insert(record.end(), body.begin(), body.end());
    return record;
}

// A hello (procedure 1): a token and the program name "trickle".
std::vector<unsigned char> hello_record(uint32_t xid) {
    return call_record(xid, 1, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0, 0, 0, 7,
                                't', 'r', 'i', 'c', 'k', 'l', 'e', 0});
}

// A request or a hello that comes a byte every 0.5 s is dropped when its
// time, counted from its first byte (from connecting, for the hello), runs
// out: long before the last byte could have come. A request whose first
// byte came in the same packet as the hello before it (the server reads
// ahead) counts from that byte: it is dropped in the 10 s of silence that
// follow, before its second byte.
TEST_F(Served, ATrickledRequestOrHelloIsDroppedWhenItsTimeFromTheFirstByteRunsOut) {
    start_server();
    const std::vector<unsigned char> hello = hello_record(1), status = call_record(2, 19, {});
    std::vector<unsigned char> hello_and_first = hello;
    hello_and_first.push_back(status[0]);
    struct Trickle {
        const char* what;
        std::vector<unsigned char> at_once, trickled;
        bool begun_at_once = false;  // the first byte is in at_once
        milliseconds pause{0};       // of silence before the trickle
        int fd = -1;
        size_t sent = 0;
        Clock::time_point first{}, closed{};
        bool is_closed = false;
    };
    std::vector<Trickle> trickles = {
        {"a hello", {}, hello},
        {"a request after the hello", hello, status},
        {"a request begun with the hello", hello_and_first, {status.begin() + 1, status.end()}, true,
         milliseconds(10000)},
    };
    for (auto& t : trickles) {
        t.fd = raw_connect();
        ASSERT_GE(t.fd, 0);
        if (!t.at_once.empty()) {
            ASSERT_EQ(send(t.fd, t.at_once.data(), t.at_once.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(t.at_once.size()));
        }
        t.first = Clock::now();
    }
    // One byte on each open connection every 0.5 s, watching for the
    // server's close in between; until every one is closed or sent whole.
    const auto give_up = Clock::now() + milliseconds(40000);
    for (bool going = true; going && Clock::now() < give_up;) {
        for (auto& t : trickles) {
            if (t.is_closed || t.sent >= t.trickled.size() || Clock::now() < t.first + t.pause) continue;
            if (t.sent == 0 && !t.begun_at_once) t.first = Clock::now();
            if (send(t.fd, &t.trickled[t.sent], 1, MSG_NOSIGNAL) == 1) ++t.sent;
        }
        const auto next = Clock::now() + milliseconds(500);
        while (Clock::now() < next) {
            std::vector<pollfd> fds;
            for (auto& t : trickles) fds.push_back({t.is_closed ? -1 : t.fd, POLLIN, 0});
            const auto left = std::chrono::duration_cast<milliseconds>(next - Clock::now()).count();
            if (poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(left, 0))) <= 0) continue;
            for (size_t i = 0; i < trickles.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buf[4096];
                const ssize_t n = recv(trickles[i].fd, buf, sizeof buf, MSG_DONTWAIT);  // a reply, or the close
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    trickles[i].is_closed = true;
                    trickles[i].closed = Clock::now();
                }
            }
        }
        going = false;
        for (auto& t : trickles) going = going || (!t.is_closed && t.sent < t.trickled.size());
    }
    for (auto& t : trickles) {
        SCOPED_TRACE(t.what);
        EXPECT_TRUE(t.is_closed) << "not closed; " << t.sent << " of " << t.trickled.size() << " bytes sent";
        EXPECT_LT(t.sent, t.trickled.size()) << "closed only after the whole of it had come";
        if (t.pause.count() > 0) {
            EXPECT_EQ(t.sent, 0u) << "closed only after the silence";
        }
        if (t.is_closed) {
            const auto after = std::chrono::duration_cast<milliseconds>(t.closed - t.first).count();
            EXPECT_GE(after, 4500) << "dropped before its time ran out";
            EXPECT_LT(after, 15000);
        }
        close(t.fd);
    }
    // The server's own clients are served meanwhile.
    EXPECT_EQ(run_client({"try-lock", kKx720}), "00000000\n");
}

// A client of another protocol version (the one before this, or one that
// never was) is refused with the RPC answer for it, naming the version
// this server speaks.
TEST_F(Served, AnotherProtocolVersionIsRefused) {
    start_server();
    for (const rpcvers_t version : {1u, 2u, 99u}) {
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
        EXPECT_EQ(e.re_vers.low, 3u);
        EXPECT_EQ(e.re_vers.high, 3u);
        clnt_destroy(clnt);
        close(fd);
    }
}

// A client that has its connection's shared memory and then writes an
// impossible position into it (more bytes than the ring holds) is dropped;
// the server reads nothing from beyond the ring and serves everyone else.
TEST_F(Served, AnImpossiblePositionInTheSharedMemoryEndsOnlyThatConnection) {
    start_server();
    int fd = raw_connect();
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> calls = hello_record(1);
    const std::vector<unsigned char> share = call_record(2, 44, {});  // SHARE
    calls.insert(calls.end(), share.begin(), share.end());
    ASSERT_EQ(send(fd, calls.data(), calls.size(), MSG_NOSIGNAL), static_cast<ssize_t>(calls.size()));
    // The two replies; the region's descriptor comes with the second.
    int region = -1;
    const auto end = Clock::now() + milliseconds(10000);
    while (region < 0 && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        iovec iov{buf, sizeof buf};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        ASSERT_GT(recvmsg(fd, &m, MSG_DONTWAIT), 0);
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&region, CMSG_DATA(c), sizeof region);
    }
    ASSERT_GE(region, 0) << "no region came with the reply";
    // Sealed: the client can neither shrink nor grow it.
    EXPECT_NE(ftruncate(region, 4096), 0);
    struct stat st{};
    ASSERT_EQ(fstat(region, &st), 0);
    void* base = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, region, 0);
    ASSERT_NE(base, MAP_FAILED);
    // The client's ring's write position, 64 bytes into the region: asleep
    // or not, the server looks at it within a tenth of a second.
    const uint64_t impossible = uint64_t{1} << 40;
    std::memcpy(static_cast<char*>(base) + 64, &impossible, sizeof impossible);
    EXPECT_TRUE(closed_by_server(fd, milliseconds(5000)));
    munmap(base, static_cast<size_t>(st.st_size));
    close(region);
    close(fd);
    EXPECT_EQ(run_client({"exchange", kKx720, "10"}), "ok 10\n");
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
            const uint32_t words[] = {0x80000028u, xid, 0, 2, 0x20004b58u, 3, 19, 0, 0, 0, 0};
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
