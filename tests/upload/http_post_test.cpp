#include "upload/http_post.h"

#include "upload_test_support.h"

#include <cstdlib>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>

using namespace upload_test;

namespace {

const char kPath[] = "api/1/benchmark";

// A loopback port on which nothing listens: bound once to learn a free number, then closed.
int ClosedPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    close(s);
    return ntohs(addr.sin_port);
}

struct BodyCase {
    const char* label;
    std::string payload;
    friend void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.label; }
};

class UploadMultipartBody : public ::testing::TestWithParam<BodyCase> {};

} // namespace

TEST(UploadHttpPost, BodyLayoutIsByteExact) {
    EXPECT_EQ(MakeMultipartBody(""), std::string("--XXX-BOUNDARY-XXX\r\n"
                                                 "Content-Disposition: form-data; name=data\r\n\r\n"
                                                 "\r\n"
                                                 "--XXX-BOUNDARY-XXX--\r\n"));
    EXPECT_EQ(MakeMultipartBody("").size(), 89u);
    EXPECT_EQ(MakeMultipartBody("{}"), std::string("--XXX-BOUNDARY-XXX\r\n"
                                                   "Content-Disposition: form-data; name=data\r\n\r\n"
                                                   "{}\r\n"
                                                   "--XXX-BOUNDARY-XXX--\r\n"));
    EXPECT_EQ(MakeMultipartBody("{}").size(), 91u);
}

// What the server receives: the request line, the exact headers that matter, and the body byte for byte.
TEST_P(UploadMultipartBody, ServerReceivesExactRequest) {
    TempDir dir;
    HttpsServer server(dir, {200, "{\"id\":\"abc\"}"});
    ScopedEnv trust("VELTRIM_RESULTS_CA_BUNDLE", server.trustedCertificate());
    const std::string& payload = GetParam().payload;

    const std::string reply = SendPOSTData(server.host(), kPath, payload);
    EXPECT_EQ(reply, "{\"id\":\"abc\"}");

    Request req;
    ASSERT_TRUE(server.WaitForRequest(1, req));
    EXPECT_EQ(req.RequestLine(), "POST /api/1/benchmark HTTP/1.1");
    EXPECT_EQ(req.body.size(), payload.size() + 89);
    EXPECT_TRUE(req.body == MakeMultipartBody(payload)) << "body differs from the multipart layout";
    EXPECT_EQ(req.Header("Content-Type"),
              std::vector<std::string>{"multipart/form-data; boundary=XXX-BOUNDARY-XXX"});
    EXPECT_EQ(req.Header("Content-Length"), std::vector<std::string>{std::to_string(payload.size() + 89)});
    EXPECT_TRUE(req.Header("Expect").empty()) << "libcurl's Expect: 100-continue must be off";
    EXPECT_TRUE(req.Header("Transfer-Encoding").empty());
    EXPECT_EQ(req.Header("Host"), std::vector<std::string>{server.host()});
    EXPECT_EQ(server.RequestCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(UploadPayloads, UploadMultipartBody,
                         ::testing::Values(BodyCase{"Empty", ""}, BodyCase{"EmptyObject", "{}"},
                                           BodyCase{"NonAscii", "{\"name\":\"Größe 速度 ✓ \\\"q\\\"\"}"},
                                           BodyCase{"TwoMiB", std::string(2 << 20, 'x') + "end"}),
                         [](const auto& info) { return std::string(info.param.label); });

struct ReplyCase {
    const char* label;
    int status;
    std::string reply;
    std::string expected;
    bool logsFailure;
    friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.label; }
};

class UploadPostReply : public ::testing::TestWithParam<ReplyCase> {};

// The HTTP status is not looked at; transport-level trouble gives the empty text and the log line.
TEST_P(UploadPostReply, ReturnsBodyOrEmptyText) {
    const ReplyCase& c = GetParam();
    TempDir dir;
    HttpsServer server(dir, {c.status, c.reply});
    ScopedEnv trust("VELTRIM_RESULTS_CA_BUNDLE", server.trustedCertificate());
    ::testing::internal::CaptureStderr();
    const std::string reply = SendPOSTData(server.host(), kPath, "{}");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(reply == c.expected) << "reply of " << reply.size() << " bytes";
    EXPECT_EQ(log.find("SendPOSTData failed\n") != std::string::npos, c.logsFailure) << log;
}

INSTANTIATE_TEST_SUITE_P(
    UploadReplies, UploadPostReply,
    ::testing::Values(ReplyCase{"IdObject", 200, "{\"id\":\"r-17\"}", "{\"id\":\"r-17\"}", false},
                      ReplyCase{"NotJson", 200, "<html>busy</html>", "<html>busy</html>", false},
                      ReplyCase{"ServerError", 500, "{\"error\":\"db down\"}", "{\"error\":\"db down\"}",
                                false},
                      ReplyCase{"NotFoundEmpty", 404, "", "", true},
                      ReplyCase{"NotUtf8", 200, std::string("{\"id\":\"\xff\xfe\"}"), "", true},
                      ReplyCase{"Utf8", 200, "{\"id\":\"é速\"}", "{\"id\":\"é速\"}", false},
                      ReplyCase{"OverOneMiB", 200, std::string((1 << 20) + 1, 'a'), "", true},
                      ReplyCase{"OneMiB", 200, std::string(1 << 20, 'a'), std::string(1 << 20, 'a'), false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(UploadHttpPost, UnreachablePortFailsWithLogLine) {
    ::testing::internal::CaptureStderr();
    const std::string reply = SendPOSTData("127.0.0.1:" + std::to_string(ClosedPort()), kPath, "{}");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply, "");
    EXPECT_NE(log.find("SendPOSTData failed\n"), std::string::npos) << log;
}

TEST(UploadHttpPost, UnresolvableHostFails) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(SendPOSTData("results.veltrim.invalid", kPath, "{}"), "");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("SendPOSTData failed\n"), std::string::npos);
}

// A certificate that no trusted authority signed is refused: nothing reaches the server's handler.
TEST(UploadHttpPost, UntrustedCertificateIsRefused) {
    TempDir dir;
    ASSERT_TRUE(MakeCertificate(dir.path(), "server")); // trusted by the test
    HttpsServer server(dir, {200, "{\"id\":\"x\"}", 0, "stranger"});
    for (const std::string& bundle :
         {server.trustedCertificate(), std::string("/etc/ssl/certs/ca-certificates.crt")}) {
        ScopedEnv trust("VELTRIM_RESULTS_CA_BUNDLE", bundle);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(SendPOSTData(server.host(), kPath, "{}"), "") << bundle;
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("SendPOSTData failed\n"), std::string::npos);
    }
    EXPECT_EQ(server.RequestCount(), 0);
}

// With VELTRIM_RESULTS_CA_BUNDLE set, the bundle is the only trust anchor: a server whose authority is in
// the system's store but not in the bundle is refused. The system's store is made to trust the test
// server here, in a child process of its own mount namespace where a folder of the test stands over
// /etc/ssl/certs (the bundle file and the hashed folder libcurl reads by default).
TEST(UploadHttpPost, CABundleIsTheOnlyTrustAnchor) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace";
    TempDir dir;
    HttpsServer server(dir, {200, "{\"id\":\"trusted\"}"});
    // An authority that did not sign the server's certificate, under a name of its own (an authority of
    // the same name in the bundle would hide the store's from the lookup whatever the fix).
    const std::string other = (dir.path() / "other.pem").string();
    ASSERT_EQ(
        RunAndWait({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", (dir.path() / "other.key").string(), "-out", other, "-days", "2",
                    "-subj", "/CN=Another authority"}),
        0);
    const fs::path store = dir.path() / "system-store";
    fs::create_directories(store);
    fs::copy_file(server.trustedCertificate(), store / "server.pem");
    fs::copy_file(server.trustedCertificate(), store / "ca-certificates.crt");
    ASSERT_EQ(RunAndWait({"openssl", "rehash", store.string()}), 0);

    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(store.c_str(), "/etc/ssl/certs", nullptr, MS_BIND, nullptr) != 0)
            _exit(3);
        int result = 0;
        {
            // The system's store alone now trusts the server.
            unsetenv("VELTRIM_RESULTS_CA_BUNDLE");
            if (SendPOSTData(server.host(), kPath, "{}") != "{\"id\":\"trusted\"}")
                result |= 1;
        }
        {
            // The bundle alone does not.
            ScopedEnv trust("VELTRIM_RESULTS_CA_BUNDLE", other);
            if (SendPOSTData(server.host(), kPath, "{}") != "")
                result |= 2;
        }
        {
            ScopedEnv trust("VELTRIM_RESULTS_CA_BUNDLE", server.trustedCertificate());
            if (SendPOSTData(server.host(), kPath, "{}") != "{\"id\":\"trusted\"}")
                result |= 4;
        }
        _exit(result);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "no private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "the system's store did not trust the server";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "the bundle was not the only trust anchor";
    EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "the bundle that signed the server was not trusted";
    EXPECT_EQ(server.RequestCount(), 2);
}

// A server that takes the request and never answers in time is given up on within the total limit.
TEST(UploadHttpPost, StalledServerHitsTimeLimit) {
    TempDir dir;
    HttpsServer server(dir, {200, "{\"id\":\"late\"}", 30});
    ScopedEnv trust("VELTRIM_RESULTS_CA_BUNDLE", server.trustedCertificate());
    PostLimits limits;
    limits.totalSeconds = 1;
    const auto start = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    const std::string reply = SendPOSTDataWithLimits(server.host(), kPath, "{}", limits);
    const std::string log = ::testing::internal::GetCapturedStderr();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(reply, "");
    EXPECT_LT(seconds, 5.0);
    EXPECT_NE(log.find("SendPOSTData failed\n"), std::string::npos);
    EXPECT_EQ(server.RequestCount(), 1); // the request itself did arrive
}

TEST(UploadHttpPost, DefaultLimits) {
    const PostLimits limits;
    EXPECT_EQ(limits.connectSeconds, 15);
    EXPECT_EQ(limits.totalSeconds, 60);
    EXPECT_EQ(limits.maxReplyBytes, 1u << 20);
}

// The form decoder on the server side must get back exactly the payload, reserved characters included.
TEST(UploadHttpPost, UrlEncodedVariant) {
    TempDir dir;
    HttpsServer server(dir, {200, "ok"});
    ScopedEnv trust("VELTRIM_RESULTS_CA_BUNDLE", server.trustedCertificate());
    const std::string payload = "a&b+c%d=e f\xc3\xbc/~*";
    EXPECT_EQ(SendPOSTDataUrlEncoded(server.host(), "form", payload), "ok");
    Request req;
    ASSERT_TRUE(server.WaitForRequest(1, req));
    EXPECT_EQ(req.RequestLine(), "POST /form HTTP/1.1");
    EXPECT_EQ(req.body, "data=a%26b%2Bc%25d%3De+f%C3%BC%2F%7E*");
    EXPECT_EQ(req.Header("Content-Type"), std::vector<std::string>{"application/x-www-form-urlencoded"});
    EXPECT_EQ(req.Header("Accept"), std::vector<std::string>{"*.*"});
    EXPECT_EQ(req.Header("Content-Length"), std::vector<std::string>{std::to_string(req.body.size())});
}

// A server that hangs up while the body is still being sent must cost a failed post, not the process
// (a write to a closed connection raises SIGPIPE, whose default action ends the program).
TEST(UploadHttpPost, ServerHangingUpMidBodyFailsCleanly) {
    TempDir dir;
    ServerOptions options;
    options.hangUp = true;
    HttpsServer server(dir, options);
    ScopedEnv trust("VELTRIM_RESULTS_CA_BUNDLE", server.trustedCertificate());
    ::testing::internal::CaptureStderr();
    const std::string reply = SendPOSTData(server.host(), kPath, std::string(16 << 20, 'z'));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply, "");
    EXPECT_NE(log.find("SendPOSTData failed\n"), std::string::npos);
    EXPECT_TRUE(server.HungUp());
}

namespace {

struct SilentCase {
    const char* label;
    bool stallHandshake; // else: TLS and the request go through, no answer comes
    friend void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.label; }
};

class UploadSilentServer : public ::testing::TestWithParam<SilentCase> {};

} // namespace

// A server that never answers holds an exchange only until the caller gives it up: the call returns
// within a fraction of a second of the abort flag, says it was aborted (not a failure to log), and the
// connection is closed, whether the exchange waits in the TLS handshake or for the reply.
TEST_P(UploadSilentServer, AbortEndsTheExchangeAtOnce) {
    const SilentCase& c = GetParam();
    TempDir dir;
    ServerOptions options;
    options.neverAnswer = !c.stallHandshake;
    options.stallHandshake = c.stallHandshake;
    HttpsServer server(dir, options);
    ScopedEnv trust("VELTRIM_RESULTS_CA_BUNDLE", server.trustedCertificate());
    std::atomic<bool> abort{false};
    std::atomic<bool> returned{false};
    PostOutcome outcome;
    ::testing::internal::CaptureStderr();
    std::thread post([&] {
        outcome = TrySendPOSTData(server.host(), kPath, "{}", PostLimits(), &abort);
        returned = true;
    });
    // The exchange is under way: the request arrived, or the connection was accepted and stalls.
    if (c.stallHandshake) {
        for (int i = 0; i < 2000 && !fs::exists(server.AcceptedFile(1)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(fs::exists(server.AcceptedFile(1)));
    } else {
        Request req;
        EXPECT_TRUE(server.WaitForRequest(1, req));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(returned.load());
    const auto abortedAt = std::chrono::steady_clock::now();
    abort = true;
    post.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - abortedAt).count();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_LT(seconds, 0.5);
    EXPECT_TRUE(outcome.aborted);
    EXPECT_EQ(outcome.reply, "");
    EXPECT_EQ(log, "");
    for (int i = 0; i < 400 && server.ClosedCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(server.ClosedCount(), 1);

    // An abort flag that is set already starts nothing.
    const int requests = server.RequestCount();
    const PostOutcome none = TrySendPOSTData(server.host(), kPath, "{}", PostLimits(), &abort);
    EXPECT_TRUE(none.aborted);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server.RequestCount(), requests);
    EXPECT_EQ(server.ClosedCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(UploadSilentServers, UploadSilentServer,
                         ::testing::Values(SilentCase{"NoReply", false}, SilentCase{"NoHandshake", true}),
                         [](const auto& info) { return std::string(info.param.label); });

// A transport failure is told apart from a reply, with libcurl's reason: a refused connection, a refused
// certificate, a handshake that never comes (connection time limit) and a reply that never comes (total
// time limit).
TEST(UploadHttpPost, TransportFailuresSayWhat) {
    TempDir dir;
    ASSERT_TRUE(MakeCertificate(dir.path(), "server"));
    HttpsServer stranger(dir, {200, "{}", 0, "stranger"});
    ServerOptions stallOptions;
    stallOptions.stallHandshake = true;
    TempDir stallDir;
    HttpsServer stall(stallDir, stallOptions);
    ServerOptions silentOptions;
    silentOptions.neverAnswer = true;
    TempDir silentDir;
    HttpsServer silent(silentDir, silentOptions);
    ScopedEnv trust("VELTRIM_RESULTS_CA_BUNDLE", silent.trustedCertificate());
    struct Case {
        const char* label;
        std::string host;
        const char* reason; // a part of libcurl's text
    };
    PostLimits limits;
    limits.connectSeconds = 1;
    limits.totalSeconds = 2;
    for (const Case& c :
         {Case{"refused", "127.0.0.1:" + std::to_string(ClosedPort()), "Couldn't connect"},
          Case{"untrusted certificate", stranger.host(), "certificate"},
          Case{"no handshake", stall.host(), "timeout"}, Case{"no reply", silent.host(), "timed out"}}) {
        ::testing::internal::CaptureStderr();
        const PostOutcome outcome = TrySendPOSTData(c.host, kPath, "{}", limits, nullptr);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(outcome.aborted) << c.label;
        EXPECT_EQ(outcome.reply, "") << c.label;
        EXPECT_NE(outcome.failure.find(c.reason), std::string::npos) << c.label << ": " << outcome.failure;
        EXPECT_EQ(log, "SendPOSTData failed\nSendPOSTData: " + outcome.failure + "\n") << c.label;
    }
}

namespace {

// How the exchange of UploadHttpPostChild.PostWhileTheLookupHangs ends.
struct LookupCase {
    const char* mode;    // "abort": the caller gives the exchange up; "connect-limit": its time limit ends it
    double limitSeconds; // how soon after the abort (or the start) the call must have returned
};

} // namespace

// Run as a process of its own by LookupThatNeverEndsHoldsNothing, in a mount namespace where the test's
// silent name server is the only one: posts to a host name whose lookup never ends and measures how soon
// the call returns once it is given up (UPLOAD_LOOKUP_MODE "abort") or once its connection limit of 1 s
// has passed ("connect-limit").
TEST(UploadHttpPostChild, PostWhileTheLookupHangs) {
    const char* resolvConf = std::getenv("UPLOAD_LOOKUP_RESOLV_CONF");
    if (!resolvConf)
        GTEST_SKIP() << "run by UploadHttpPost.LookupThatNeverEndsHoldsNothing";
    if (!StandOverResolvConf(resolvConf))
        _exit(3);
    const std::string mode = std::getenv("UPLOAD_LOOKUP_MODE");
    const std::string queryFile = std::getenv("UPLOAD_LOOKUP_QUERY");
    PostLimits limits;
    if (mode == "connect-limit") {
        limits.connectSeconds = 1;
        limits.totalSeconds = 2;
    }
    std::atomic<bool> abort{false};
    std::atomic<bool> returned{false};
    PostOutcome outcome;
    std::chrono::steady_clock::time_point from = std::chrono::steady_clock::now();
    std::thread post([&] {
        outcome = TrySendPOSTData(LookedUpHostName(), kPath, "{}", limits, &abort);
        returned = true;
    });
    // The lookup is under way once the name server has its query.
    for (int i = 0; i < 2000 && !fs::exists(queryFile); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(fs::exists(queryFile)) << "no query reached the test's name server";
    if (mode == "abort") {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(returned.load());
        from = std::chrono::steady_clock::now();
        abort = true;
    }
    post.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    printf("returned after %.2f s\n", seconds);
    EXPECT_EQ(outcome.reply, "");
    const double limit =
        std::atof(std::getenv("UPLOAD_LOOKUP_LIMIT") ? std::getenv("UPLOAD_LOOKUP_LIMIT") : "0");
    EXPECT_LT(seconds, limit);
    if (mode == "abort") {
        EXPECT_TRUE(outcome.aborted);
    } else {
        EXPECT_FALSE(outcome.aborted);
        EXPECT_NE(outcome.failure, "");
    }
}

// A name server that never answers (a captive portal, a VPN that is down) holds a host name's lookup for
// minutes; the exchange must still end when it is given up (within a fraction of a second) or when its
// connection limit has passed, without waiting for the lookup, as leaving the program relies on. Each case
// is a process of its own in a mount namespace whose resolv.conf names only the test's silent name server.
TEST(UploadHttpPost, LookupThatNeverEndsHoldsNothing) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace and a name server on port 53";
    TempDir dir;
    SilentNameServer names(dir);
    if (!names.Listening())
        GTEST_SKIP() << "no loopback address is free on port 53 for the test's name server";
    ScopedEnv resolvConf("UPLOAD_LOOKUP_RESOLV_CONF", names.ResolvConf());
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // Within a second of the abort, and of the 1 s connection limit, with room for a loaded machine and
    // the sanitizers: the lookup itself lasts minutes.
    for (const LookupCase& c : {LookupCase{"abort", 1.0}, LookupCase{"connect-limit", 2.5}}) {
        SCOPED_TRACE(c.mode);
        ScopedEnv mode("UPLOAD_LOOKUP_MODE", c.mode);
        ScopedEnv limit("UPLOAD_LOOKUP_LIMIT", std::to_string(c.limitSeconds));
        ScopedEnv query("UPLOAD_LOOKUP_QUERY", names.QueryFile(names.QueryCount() + 1));
        const std::string output = dir.str(std::string("child-") + c.mode);
        const pid_t pid = Spawn({self, "--gtest_filter=UploadHttpPostChild.PostWhileTheLookupHangs"}, output);
        ASSERT_GT(pid, 0);
        // Far less than the lookup lasts (minutes), far more than the call may take.
        const int status = WaitForChild(pid, std::chrono::seconds(20));
        ASSERT_NE(status, 3) << "no private mount namespace here";
        EXPECT_NE(status, kTimedOut) << "the call waited for the lookup: " << ReadFile(output);
        EXPECT_EQ(status, 0) << ReadFile(output);
        EXPECT_NE(ReadFile(output).find("returned after"), std::string::npos) << ReadFile(output);
    }
}
