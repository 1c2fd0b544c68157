// Opening web pages: a stand-in xdg-open on PATH records how it was started.
#include "app/windows/windows.h"

#include <signal.h>

#include "windows_test_support.h"

using namespace windows_test;

namespace {

// Tests how a web address is handed to xdg-open. The fixture puts a temporary folder first on
// PATH, so a shell script written there runs in place of the real opener. That script leaves files
// in the same temporary folder, and the tests read them back to learn its arguments, streams and
// process id. /proc then tells whether the process is still running or has been reaped.
class WebPage : public ::testing::Test {
protected:
    void SetUp() override {
        bin_ = dir_.path() / "bin";
        fs::create_directories(bin_);
        // The system folders stay on PATH because the scripts themselves call readlink, sleep and
        // touch.
        path_ = std::make_unique<ScopedEnv>("PATH", bin_.string() + ":/usr/bin:/bin");
    }
    std::string Out(const std::string& name) const { return (dir_.path() / name).string(); }

    TempDir dir_;
    fs::path bin_;
    // Declared last, so it is destroyed first: PATH is restored before the folder it names is
    // removed.
    std::unique_ptr<ScopedEnv> path_;
};

// Alive and not a zombie: a started child that nobody reaped stays as state Z.
bool Running(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) {
        return false;
    }
    // The name in parentheses may itself hold spaces or parentheses, so the last one counts: in
    // "42 (a) b) Z 1" it is at index 8 and the state at index 10.
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

bool Exists(pid_t pid) {
    return fs::exists("/proc/" + std::to_string(pid));
}

} // namespace

TEST(WebPageCommandTest, IsTheOpenerWithTheAddressAsOneArgument) {
    EXPECT_EQ(WebPageCommand("https://example.org/compare?id=a%20b&x=1"),
              (std::vector<std::string>{"xdg-open", "https://example.org/compare?id=a%20b&x=1"}));
}

TEST_F(WebPage, OpenerRunsDetachedWithoutTerminalAndIsReaped) {
    // The stand-in keeps running, as xdg-open does while it waits for a browser: OpenWebPage must not.
    WriteScript(bin_ / "xdg-open", "echo $$ > '" + Out("pid") + "'\n" + "printf '%s\\n' \"$@\" > '" +
                                       Out("args") + "'\n" + "readlink /proc/$$/fd/0 > '" + Out("stdin") +
                                       "'\n" + "readlink /proc/$$/fd/2 > '" + Out("stderr") + "'\n" +
                                       "echo 'to standard output'\necho 'to standard error' >&2\n" +
                                       "while [ ! -e '" + Out("release") + "' ]; do sleep 0.05; done\n");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(OpenWebPage("https://example.org/credits"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << "never waits";

    // The script writes this file after pid, args and stdin, so once it has text the other three
    // are complete.
    ASSERT_TRUE(WaitUntil([&] { return !ReadFile(Out("stderr")).empty(); }));
    EXPECT_EQ(ReadFile(Out("args")), "https://example.org/credits\n");
    EXPECT_EQ(ReadFile(Out("stdin")), "/dev/null\n");
    EXPECT_EQ(ReadFile(Out("stderr")), "/dev/null\n");
    const pid_t pid = std::stoi(ReadFile(Out("pid")));
    EXPECT_TRUE(Running(pid));

    WriteFile(Out("release"), "");
    // A zombie keeps its /proc entry, so only reaping makes the entry vanish.
    EXPECT_TRUE(WaitUntil([&] { return !Exists(pid); })) << "the ended opener is reaped, not left a zombie";
}

TEST_F(WebPage, WithoutOpenerTracesAndStartsNothing) {
    // Reset before the new value is built; otherwise the old object's destructor would run last
    // and put the original PATH back.
    path_.reset();
    path_ = std::make_unique<ScopedEnv>("PATH", bin_.string()); // an empty folder only
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(OpenWebPage("https://example.org/feedback"));
    const std::string trace = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(trace.find("xdg-open"), std::string::npos) << trace;
    EXPECT_NE(trace.find("https://example.org/feedback"), std::string::npos) << trace;
}

TEST_F(WebPage, OnlyHttpsAddressesReachTheOpener) {
    WriteScript(bin_ / "xdg-open", "touch '" + Out("started") + "'\n");
    ::testing::internal::CaptureStderr();
    for (const char* url : {"--help", "file:///etc/passwd", "", "http://example.org/"}) {
        EXPECT_FALSE(OpenWebPage(url)) << url;
    }
    ::testing::internal::GetCapturedStderr();
    // Gives an opener started by mistake time to leave its file before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(Out("started")));
}
