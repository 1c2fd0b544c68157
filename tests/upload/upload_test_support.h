#pragma once

// Helpers of the upload tests: unique temp folders, child processes, and a real HTTPS server on
// 127.0.0.1 (tests/upload/https_server.py) with a certificate made by openssl for the test.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.h"

extern char** environ;

namespace upload_test {

namespace fs = std::filesystem;

inline std::string EnvOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// The build passes its folders too, for when the test runs without the CTest environment.
inline std::string SourceDir() {
    return EnvOr("VELTRIM_SOURCE_DIR", UPLOAD_TEST_SOURCE_DIR);
}
inline std::string BinaryDir() {
    return EnvOr("VELTRIM_BINARY_DIR", UPLOAD_TEST_BINARY_DIR);
}

using TempDir = vt_test_support::TempFolder;

inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const fs::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& stdoutPath = "") {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.empty() ? "/dev/null" : stdoutPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

inline int RunAndWait(const std::vector<std::string>& argv) {
    const pid_t pid = Spawn(argv);
    if (pid < 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for a child process at most `limit`; a child still running then is killed. Gives the child's exit
// status, -1 when it did not exit by itself (killed, or no such child) and kTimedOut when it was too slow.
constexpr int kTimedOut = -2;
inline int WaitForChild(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return kTimedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Self-signed certificate for 127.0.0.1 (an EC key: quick to make). Returns false when openssl fails.
inline bool MakeCertificate(const fs::path& dir, const std::string& stem) {
    return RunAndWait({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-keyout", (dir / (stem + ".key")).string(), "-out",
                       (dir / (stem + ".pem")).string(), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                       "subjectAltName=IP:127.0.0.1"}) == 0;
}

struct Request {
    std::string head; // request line and headers, one per line
    std::string body;

    // Values of every header with this name (compared without regard to case), in order.
    std::vector<std::string> Header(const std::string& name) const {
        std::vector<std::string> values;
        std::istringstream in(head);
        std::string line;
        std::getline(in, line); // request line
        while (std::getline(in, line)) {
            const auto colon = line.find(':');
            if (colon == std::string::npos || colon != name.size())
                continue;
            bool same = true;
            for (size_t i = 0; i < colon; ++i)
                same = same && std::tolower(static_cast<unsigned char>(line[i])) ==
                                   std::tolower(static_cast<unsigned char>(name[i]));
            if (same)
                values.push_back(line.substr(colon + 2));
        }
        return values;
    }
    std::string RequestLine() const { return head.substr(0, head.find('\n')); }
};

struct ServerOptions {
    int status = 200;
    std::string reply;
    double delaySeconds = 0;
    std::string certStem = "server"; // which certificate in the folder the server presents
    bool hangUp = false;             // close the connection after the headers, reading no body
    bool neverAnswer = false;        // store each request, then answer nothing
    bool stallHandshake = false;     // accept connections but never begin TLS
};

// One HTTPS server process; the test trusts it through VELTRIM_RESULTS_CA_BUNDLE (see TrustServer).
class HttpsServer {
public:
    HttpsServer(const TempDir& dir, const ServerOptions& options = {}) : dir_(dir.path() / "server") {
        fs::create_directories(dir_);
        // A proxy set in the environment must not stand between the test and its loopback server.
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        if (!fs::exists(dir.path() / (options.certStem + ".pem")) &&
            !MakeCertificate(dir.path(), options.certStem)) {
            ADD_FAILURE() << "openssl could not make a certificate";
            return;
        }
        caFile_ = (dir.path() / "server.pem").string();
        if (options.certStem != "server" && !fs::exists(caFile_))
            MakeCertificate(dir.path(), "server");
        const std::string replyFile = (dir.path() / "reply.bin").string();
        WriteFile(replyFile, options.reply);
        const std::string script = SourceDir() + "/tests/upload/https_server.py";
        // Debian's interpreter first: it starts fast, unlike version-manager shims that may come first on
        // PATH.
        const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        std::vector<std::string> argv = {python,         script,
                                         "--dir",        dir_.string(),
                                         "--cert",       (dir.path() / (options.certStem + ".pem")).string(),
                                         "--key",        (dir.path() / (options.certStem + ".key")).string(),
                                         "--status",     std::to_string(options.status),
                                         "--reply-file", replyFile,
                                         "--delay",      std::to_string(options.delaySeconds)};
        if (options.hangUp)
            argv.push_back("--hang-up");
        if (options.neverAnswer)
            argv.push_back("--never-answer");
        if (options.stallHandshake)
            argv.push_back("--stall-handshake");
        pid_ = Spawn(argv);
        if (pid_ < 0) {
            ADD_FAILURE() << "python3 could not be started";
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(dir_ / "port")) {
                port_ = std::atoi(ReadFile(dir_ / "port").c_str());
                break;
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (port_ <= 0)
            ADD_FAILURE() << "the HTTPS test server did not report its port";
    }
    ~HttpsServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    int port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    // The certificate of the "server" stem, which the tests trust.
    const std::string& trustedCertificate() const { return caFile_; }

    // The file that shows request number n (from 1) has arrived whole.
    std::string RequestFile(int n) const {
        return (dir_ / ("request-" + std::to_string(n) + ".head")).string();
    }

    // The file that shows connection number n (from 1) was accepted (stall-handshake mode).
    std::string AcceptedFile(int n) const { return (dir_ / ("accepted-" + std::to_string(n))).string(); }

    bool HungUp() const { return fs::exists(dir_ / "hung-up"); }

    // How many connections the client has closed (never-answer and stall-handshake modes).
    int ClosedCount() const {
        int n = 0;
        while (fs::exists(dir_ / ("closed-" + std::to_string(n + 1))))
            ++n;
        return n;
    }

    int RequestCount() const {
        int n = 0;
        while (fs::exists(dir_ / ("request-" + std::to_string(n + 1) + ".head")))
            ++n;
        return n;
    }
    // Waits up to timeout for request number n (from 1) and returns it.
    bool WaitForRequest(int n, Request& out,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        const fs::path head = dir_ / ("request-" + std::to_string(n) + ".head");
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!fs::exists(head)) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        out.head = ReadFile(head);
        out.body = ReadFile(dir_ / ("request-" + std::to_string(n) + ".body"));
        return true;
    }

private:
    fs::path dir_;
    std::string caFile_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A name server on a loopback address that takes every query and never answers, as a captive portal's
// or a dead VPN's does, and a resolv.conf that names it alone with the resolver's longest waits (30 s a
// try, 5 tries: a lookup lasts minutes). A child process stands that file over /etc/resolv.conf in a mount
// namespace of its own (StandOverResolvConf), so that no query leaves the machine. Every query that
// arrives makes a file (QueryFile), so that a test knows when a lookup is under way.
class SilentNameServer {
public:
    explicit SilentNameServer(const TempDir& dir) : dir_(dir.path() / "name-server") {
        fs::create_directories(dir_);
        // Port 53 is the only one the system's resolver asks; the first of these addresses that is free.
        for (const char* address : {"127.0.53.1", "127.0.53.2", "127.53.0.1"}) {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(53);
            inet_pton(AF_INET, address, &a.sin_addr);
            if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                fd_ = fd;
                address_ = address;
                break;
            }
            if (fd >= 0)
                close(fd);
        }
        if (fd_ < 0)
            return;
        WriteFile(ResolvConf(), "nameserver " + address_ + "\noptions timeout:30 attempts:5\n");
        thread_ = std::thread([this] { Serve(); });
    }
    ~SilentNameServer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    // False when no loopback address was free on port 53 (another name server holds them all).
    bool Listening() const { return fd_ >= 0; }
    std::string ResolvConf() const { return (dir_ / "resolv.conf").string(); }
    // The file that shows query number n (from 1) has arrived.
    std::string QueryFile(int n) const { return (dir_ / ("query-" + std::to_string(n))).string(); }
    int QueryCount() const { return queries_.load(); }

private:
    void Serve() {
        char datagram[4096];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) > 0 && recv(fd_, datagram, sizeof datagram, 0) >= 0)
                WriteFile(QueryFile(++queries_), ""); // read and dropped: no answer ever goes back
        }
    }

    fs::path dir_;
    int fd_ = -1;
    std::string address_;
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
    std::thread thread_;
};

// A host name that only a name server can answer (no hosts-file entry, no literal address), in the
// domain that is reserved never to exist should a query ever reach another name server.
inline const char* LookedUpHostName() {
    return "results.silent-name-server.invalid";
}

// In the calling process (before it starts any thread): a mount namespace of its own in which `file` stands
// over /etc/resolv.conf. False when the namespace or the mount cannot be made (not root).
inline bool StandOverResolvConf(const std::string& file) {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(file.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
}

// Sets an environment variable for the life of the object and restores the old value afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_, old_;
    bool had_ = false;
};

} // namespace upload_test
