#include "upload/results_server.h"

#include "upload_test_support.h"

using namespace upload_test;

TEST(UploadResultsServer, HostFromEnvironmentOrBuildDefault) {
    {
        ScopedEnv host("VELTRIM_RESULTS_HOST", "127.0.0.1:4443");
        EXPECT_EQ(ResultsServerHost(), "127.0.0.1:4443");
        EXPECT_EQ(ResultsServerPageUrl("compare?id=abc"), "https://127.0.0.1:4443/compare?id=abc");
    }
    ScopedEnv host("VELTRIM_RESULTS_HOST", "");
    EXPECT_EQ(ResultsServerHost(), VELTRIM_RESULTS_HOST_DEFAULT);
    EXPECT_EQ(ResultsServerPageUrl("credits"),
              std::string("https://") + VELTRIM_RESULTS_HOST_DEFAULT + "/credits");
}

// A value that would change the URL's scheme, path or authority is not used.
TEST(UploadResultsServer, MalformedHostFallsBackToDefault) {
    for (const char* bad : {"https://example.org", "example.org/upload", "user@example.org", "exa mple.org",
                            "example.org?x", "-oops", "example.org#frag"}) {
        ScopedEnv host("VELTRIM_RESULTS_HOST", bad);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(ResultsServerHost(), VELTRIM_RESULTS_HOST_DEFAULT) << bad;
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("VELTRIM_RESULTS_HOST"), std::string::npos);
    }
    for (const char* good : {"results.example.org", "localhost:8443", "[::1]:8443", "10.0.0.2"})
        EXPECT_TRUE(IsPlainHostText(good)) << good;
}

TEST(UploadResultsServer, DefaultHostIsReservedName) {
    // Only meaningful for a build that kept the default: ".invalid" never resolves (RFC 6761).
    const std::string def = VELTRIM_RESULTS_HOST_DEFAULT;
    if (def != "results.veltrim.invalid")
        GTEST_SKIP() << "configured with a results host";
    EXPECT_EQ(def.substr(def.size() - 8), ".invalid");
}

TEST(UploadResultsServer, CABundleFromEnvironment) {
    ScopedEnv bundle("VELTRIM_RESULTS_CA_BUNDLE", "/etc/veltrim/ca.pem");
    EXPECT_EQ(ResultsServerCABundle(), "/etc/veltrim/ca.pem");
}

// Whatever the server answered as an identifier stays one query value of the comparison page.
TEST(UploadResultsServer, CompareUrlEncodesIdentifier) {
    ScopedEnv host("VELTRIM_RESULTS_HOST", "results.example.org");
    EXPECT_EQ(ResultsCompareUrl("Ab-9_x.~"), "https://results.example.org/compare?id=Ab-9_x.~");
    EXPECT_EQ(ResultsCompareUrl("a&b=c/../d#e f"),
              "https://results.example.org/compare?id=a%26b%3Dc%2F..%2Fd%23e%20f");
    EXPECT_EQ(ResultsCompareUrl("\xc3\xa9"), "https://results.example.org/compare?id=%C3%A9");
}

// The comparison page address is at most 1024 bytes: an identifier whose address is longer, or an empty
// one, names no page.
TEST(UploadResultsServer, CompareUrlFitsOnlyUpToTheAddressLimit) {
    ScopedEnv host("VELTRIM_RESULTS_HOST", "results.example.org");
    const size_t room = kPageAddressLimit - ResultsCompareUrl("").size();
    struct Case {
        const char* label;
        std::string id;
        bool fits;
    };
    const Case cases[] = {
        {"empty", "", false},
        {"fits exactly", std::string(room, 'a'), true},
        {"one over", std::string(room + 1, 'a'), false},
        {"fits before encoding, not after", std::string(room - 1, 'a') + "&", false},
        {"100,000 characters", std::string(100000, 'a'), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareUrlFits(c.id), c.fits) << c.label;
    }
    EXPECT_EQ(ResultsCompareUrl(std::string(room, 'a')).size(), kPageAddressLimit);
}
